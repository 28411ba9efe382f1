/*
 * Draws and drives a gamepad popup on the HUD: device icons arranged round a left and a right
 * centre, plus short-lived notices for single devices while the popup is closed. The popup object
 * holds the loaded settings, the open and fade state and the notices; its layout turns preset rows
 * into key and action codes, judges a device's state from a reading of the player, and draws the
 * icons. Opening the popup or raising a new notice rebuilds the layout's items, and presses and
 * stick directions are then translated through them. Items and notices each have their own spin
 * lock, and drawing works on copies taken under it. A start or press time of zero means that
 * nothing is running.
 */
#include "ui/hud/hud_gpad_popup.h"

#include "core/storage/storage_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/color.h"
#include "core/storage/storage_data.h"
#include "game/session/color_anim.h"
#include "sound/manager/sound_params.h"
#include "ui/controls/ui_space.h"
#include "ui/hud/hud_block_io.h"
#include "ui/hud/combat/hud_crosshair.h"
#include "ui/hud/hud_element.h"
#include "ui/hud/hud_sound_table.h"
#include "ui/hud/weapon/hud_tile_list.h"
#include "ui/hud/weapon/hud_weapon_panel.h"

using hud_io::anim_of;
using hud_io::read_anim;
using hud_io::read_sound;
using hud_io::read_sprite;
using hud_io::write_anim;
using hud_io::write_sound;
using hud_io::write_sprite;
using hud_io::write_value;

namespace {

// The animation's colour at a share of its length, packed.
uint32_t anim_colour(const color_anim& a, float share) {
    // Frames are numbered from 0, so a share of 1 has to land on length - 1: with 11 frames, a
    // share of 0.5 evaluates frame 5. An animation of one frame or none stays at frame 0.
    const float frames = a.length > 1 ? float(a.length - 1) : 0.0f;
    const vec4f c = a.evaluate(share * frames);
    // Clamps before the cast, because converting a float outside the target's range to an unsigned
    // integer is undefined. The fraction is cut off, so 0.5 gives 127.
    const auto byte = [](float v) {
        const float x = v * 255.0f;
        return uint32_t(x < 0.0f ? 0.0f : x > 255.0f ? 255.0f : x);
    };
    // The fourth component goes into the top byte, which is where popup_alpha also expects the
    // alpha.
    return byte(c.w) << 24 | byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z);
}

// Each channel of a by the share of b's.
uint32_t multiply_colour(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    // Dividing by 255 makes 0xFF neutral: 0x80 by 0xFF stays 0x80, while 0x80 by 0x80 gives 16384
    // / 255 = 64. The alpha byte is multiplied like the other three.
    for (int s = 0; s < 32; s += 8)
        out |= ((((a >> s) & 0xFFu) * ((b >> s) & 0xFFu)) / 255u) << s;
    return out;
}

// Replaces the colour's alpha instead of scaling it: 0xFF102030 at 0.5 becomes 0x7F102030, and a
// colour that was half transparent becomes opaque at 1.
uint32_t popup_alpha(uint32_t colour, float alpha) {
    const float a = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
    return (colour & 0x00FFFFFFu) | uint32_t(a * 255.0f) << 24;
}

// The sprite centred on a pixel point at its own size times (kx, ky); its screen rectangle.
bool draw_centred(const ui_sprite& from, float x, float y, float kx, float ky, float alpha,
                  const uint32_t* colour, float (&rect)[4]) {
    // Works on a copy, so the scale mode, alignment and rectangle set here do not reach the loaded
    // sprite, which save writes back.
    ui_sprite p = from;
    p.set_scale_mode(3);
    p.set_h_alignment(0);
    p.set_v_alignment(0);
    const float w = from.base_wnd_rect[2] * kx, h = from.base_wnd_rect[3] * ky;
    p.wnd_rect[0] = x - 0.5f * w, p.wnd_rect[1] = y - 0.5f * h;
    p.wnd_rect[2] = w, p.wnd_rect[3] = h;
    // wnd_rect holds a corner and a size, but rect gives two corners. A 64 by 32 sprite centred on
    // (100, 100) at scale 1 gives 68, 84, 132, 116. It is filled before the draw, so the caller
    // can place other things by it even when the draw returns false.
    rect[0] = p.wnd_rect[0], rect[1] = p.wnd_rect[1], rect[2] = p.wnd_rect[0] + w,
    rect[3] = p.wnd_rect[1] + h;
    return p.draw(alpha, nullptr, -1.0f, colour);
}

// A time is shown as minutes and seconds, so 125 becomes 02:05. Even the largest 32-bit value fits
// the 16 characters in both forms.
void format_value(char (&out)[16], uint32_t v, bool as_time) {
    if (as_time)
        snprintf(out, sizeof out, "%.2d:%.2d", int(v / 60u), int(v % 60u));
    else
        snprintf(out, sizeof out, "%u", v);
}

void play_popup_sound(sound_ref& ref, const str_shared& name, uint32_t flags, hud_sound_world& w) {
    // An empty name means no sound is set. A sound still playing is left to run on, so quick
    // repeats do not restart it.
    if (name.empty() || ref.is_playing()) return;
    ref.release();
    w.find(ref, name);
    sound_params p;
    p.flags = flags;
    p.volume = 1.0f;
    p.name = str_shared("");
    w.play(ref, p, weak_ref());
}

} // namespace

// Takes one bit, not a mask: 3 has no case although 1 and 2 have. The result -1 tells notify that
// there is nothing to show.
int32_t hud_notice_action(uint8_t bit) {
    switch (bit) {
    case 1:
        return pad_action_medkit;
    case 2:
        return pad_action_gasmask;
    case 4:
        return pad_action_filter;
    case 16:
        return pad_action_charger;
    case 32:
        return pad_action_nightvision;
    default:
        return -1;
    }
}

// ---- the layout -----------------------------------------------------------------------------------

bool hud_devices_layout::load(archive_stream& ar) {
    // The read stands to the left of && from the second field on, so a failed field does not stop
    // the later ones from being read; the result is still false in the end.
    bool ok = io(ar, "base_lctrl_pos", base_lctrl_pos);
    ok = io(ar, "base_rctrl_pos", base_rctrl_pos) && ok;
    ok = io(ar, "labels_indent", labels_indent) && ok;
    ok = io(ar, "fade_in_time", fade_in_time) && ok;
    ok = io(ar, "fade_out_time", fade_out_time) && ok;
    // The items are not part of the archive. They come from the preset rows, so after a load the
    // list stays empty until the next build.
    lock_guard<spin_lock> g(item_lock.lock);
    items.clear();
    return ok && !ar.failed();
}

void hud_devices_layout::save(archive_stream& ar) const {
    write_value(ar, "base_lctrl_pos", base_lctrl_pos);
    write_value(ar, "base_rctrl_pos", base_rctrl_pos);
    write_value(ar, "labels_indent", labels_indent);
    write_value(ar, "fade_in_time", fade_in_time);
    write_value(ar, "fade_out_time", fade_out_time);
}

// Resolves the preset rows into a local list first, so the calls into the world run outside the
// spin lock. The swap at the end replaces the list in one step, and the old press times and value
// texts go with the old items.
void hud_devices_layout::build(hud_gpad_popup& owner, const ui_sprite& left, const ui_sprite& right,
                               uint8_t gamepad_mode, const ui_sprite& lback, const ui_sprite& rback,
                               hud_devices_world& world) {
    popup = &owner;
    left_icon = left, right_icon = right, left_back = lback, right_back = rback;
    mode = gamepad_mode;
    u_vector<hud_preset_row> rows;
    world.preset_rows(rows);
    const hud_device_reading r = world.reading();
    u_vector<devices_item> built;
    built.reserve(rows.size());
    // Asks the world first and falls back to the four direction names only when pad_names is set,
    // which is the case for the incoming key and not for the outgoing one. 0 stands for no key.
    const auto code_of = [&](const str_shared& name, bool pad_names) -> int32_t {
        if (name.empty()) return 0;
        if (const int32_t c = world.key_code(name.c_str())) return c;
        if (!pad_names) return 0;
        static const struct {
            const char* name;
            int32_t code;
        } pads[] = {{"pad_up", pad_code_up},
                    {"pad_down", pad_code_down},
                    {"pad_left", pad_code_left},
                    {"pad_right", pad_code_right}};
        for (const auto& p : pads)
            if (name == p.name) return p.code;
        return 0;
    };
    const auto action_of = [&](const str_shared& name) {
        return name.empty() ? 0 : world.action_id(name.c_str());
    };
    for (const hud_preset_row& row : rows) {
        devices_item it;
        it.key_in = row.key_in, it.action_in = row.action_in, it.key_out = row.key_out;
        // The time key shows the lighter once the player has one to light.
        it.action_out = row.action_out;
        // The swap is made before the ids are resolved below, so action_out_id becomes the
        // lighter's as well and the state, icon and translation all follow it.
        if (!row.action_out.empty() && world.action_id(row.action_out.c_str()) == pad_action_time &&
            r.kind19_usable)
            it.action_out = str_shared("lighter");
        it.align = row.align, it.base = row.base;
        it.key_in_code = code_of(it.key_in, true);
        it.action_in_id = action_of(it.action_in);
        it.key_out_code = code_of(it.key_out, false);
        it.action_out_id = action_of(it.action_out);
        built.push_back(it);
    }
    lock_guard<spin_lock> g(item_lock.lock);
    items.swap(built);
}

// Gives 0 for a device that cannot be used, 1 for on and 2 for off; draw picks colour and icon by
// it, and translate starts a blink on 0. A value of -1 means that no number belongs to the action.
uint8_t hud_devices_layout::action_state(int32_t action, const hud_device_reading& r, int32_t& value,
                                         bool& as_time) {
    value = -1;
    as_time = false;
    // Without a player the rest of the reading is not looked at, and every action counts as
    // unavailable.
    if (!r.player) return 0;
    switch (action) {
    case pad_action_wpn_4:
        return r.active_weapon && r.weapon_mode4 > 0 ? 1 : 0;
    case pad_action_time:
        return r.active_weapon || r.kind12_usable ? 2 : 0;
    case pad_action_wpn_light:
        // A negative light ends in state 0. Otherwise the device shows as on only when kind5_flag0
        // is set and light is exactly 1.
        if (r.light < 0) return 0;
        if (!r.kind5_flag0) return 2;
        return r.light == 1 ? 1 : 2;
    case pad_action_gasmask:
        if (!r.gasmask) return 0;
        return r.gasmask_active ? 1 : 2;
    case pad_action_nightvision:
        if (!r.nightvision) return 0;
        return uint8_t(1 + (r.kind5_flag0 ? 1 : 0));
    case pad_action_medkit:
        // The count is handed out whatever the state, so a count of 0 is still written beside the
        // icon.
        value = r.medkit_count;
        return r.medkits ? 2 : 0;
    case pad_action_wpn_next:
    case pad_action_wpn_prev:
        // Switching needs something to switch to, so a single held weapon leaves both directions
        // unavailable.
        return r.weapon_slots_held >= 2 ? 1 : 0;
    case pad_action_filter:
        value = r.filter_seconds;
        as_time = true;
        return r.filters ? 2 : 0;
    case pad_action_lighter:
        // The lighter is decided in steps: no active weapon or no query gives 0, a part state of 0
        // or more decides alone, and just a negative one falls through to the kind19 flags.
        if (!r.active_weapon || !r.lighter_query) return 0;
        if (r.lighter_part_state >= 0) return r.lighter_part_state == 2 || r.lighter_part_state == 4 ? 1 : 2;
        if (!r.kind19_present) return 2;
        return r.kind19_usable ? 1 : 2;
    case pad_action_fastdrop_prev:
    case pad_action_fastdrop_next:
        return r.fastdrop_slots_held > 1 ? 1 : 0;
    case pad_action_golden_ammo:
        return r.golden_ammo ? 1 : 0;
    case pad_action_normal_ammo:
        return r.normal_ammo ? 1 : 0;
    case pad_action_pumping:
        return r.pumping && !r.weapon_kind12 ? 1 : 0;
    case pad_action_charger:
        return r.charger ? 1 : 0;
    default:
        return 0;
    }
}

bool hud_devices_layout::translate(int32_t& action, int32_t& key, hud_devices_world& world) {
    // The reading and the clock are fetched before the lock, so it is held for the search alone.
    const hud_device_reading r = world.reading();
    const uint32_t now = world.clock_ms();
    lock_guard<spin_lock> g(item_lock.lock);
    for (devices_item& it : items) {
        // The first item with the incoming key wins, so the order of the preset rows matters when
        // two rows share a key.
        if (it.key_in_code != key) continue;
        action = it.action_out_id;
        key = it.key_out_code;
        int32_t value = 0;
        bool as_time = false;
        // Pressing an unavailable device stamps the time, from which draw runs the blink; a press
        // on an available one wipes an earlier stamp. The press is translated in both cases.
        it.press_time = action_state(it.action_out_id, r, value, as_time) != 0 ? 0u : now;
        return true;
    }
    return false;
}

bool hud_devices_layout::select_by_stick(float x, float y, int32_t& action, int32_t& key, uint8_t& flag) {
    // An axis counts beyond 0.6 either way. A diagonal such as (0.7, 0.7) sets both right and up,
    // and the earlier item in the list that matches either of them is taken.
    const int32_t h = x > 0.6f ? pad_code_right : x < -0.6f ? pad_code_left : 0;
    const int32_t v = y > 0.6f ? pad_code_up : y < -0.6f ? pad_code_down : 0;
    if (!h && !v) return false;
    lock_guard<spin_lock> g(item_lock.lock);
    for (const devices_item& it : items)
        if ((h && it.key_in_code == h) || (v && it.key_in_code == v)) {
            // The outputs are written only on a match; when false comes back the caller's values
            // are as they were.
            action = it.action_out_id;
            key = it.key_out_code;
            flag = 1;
            return true;
        }
    return false;
}

// -1 means that no item leads to the action. That differs from 0, which an item carries when its
// incoming key has no code.
int32_t hud_devices_layout::key_of_action(int32_t action) const {
    lock_guard<spin_lock> g(item_lock.lock);
    for (const devices_item& it : items)
        if (it.action_out_id == action) return it.key_in_code;
    return -1;
}

// Gives the longest time any blink still has to run, which keeps the popup from counting as idle.
// With a limit of 1000 and presses 300 and 900 ago, the answer is 700.
uint32_t hud_devices_layout::blink_remaining(uint32_t now) const {
    if (!popup || !popup->disable_color_anim) return 0;
    const uint32_t limit = popup->disable_blink_time;
    uint32_t most = 0;
    lock_guard<spin_lock> g(item_lock.lock);
    for (const devices_item& it : items) {
        if (it.key_in.empty() || it.action_out.empty() || it.press_time == 0) continue;
        // The subtraction is unsigned, so the difference stays right when the millisecond clock
        // wraps round to zero.
        const uint32_t since = now - it.press_time;
        if (since < limit && limit - since > most) most = limit - since;
    }
    return most;
}

// Ends the running blinks. A fading close calls this, so unavailable presses made in the popup do
// not go on as single blinking icons afterwards.
void hud_devices_layout::clear_press_times() {
    lock_guard<spin_lock> g(item_lock.lock);
    for (devices_item& it : items)
        it.press_time = 0;
}

// A negative single draws the whole popup; otherwise just the items with that action are drawn,
// which is how notices and blinks reuse this. Returns the number of sprites and texts drawn.
uint32_t hud_devices_layout::draw(float alpha, int32_t single, const uint32_t* icon_colour,
                                  const uint32_t* text_colour, const hud_device_reading& r, uint32_t width,
                                  uint32_t height, uint32_t now, hud_text_out* out) {
    if (!popup) return 0;
    const hud_gpad_popup& p = *popup;
    const float W = float(width), H = float(height);
    // Sizes refer to a 1024 by 768 screen, and the smaller ratio is taken so nothing outgrows the
    // tighter side: 1920 by 1080 gives 1.875 and 1.406, so s is 1.406.
    const float s = W / 1024.0f < H / 768.0f ? W / 1024.0f : H / 768.0f;
    const float k = ui_scale_x_factor(1) / ui_scale_y_factor();
    const vec2f a = ui_to_screen_point(base_lctrl_pos, 0), b = ui_to_screen_point(base_rctrl_pos, 0);
    // For a single icon the centre pieces are still run, at alpha 0, because the segments'
    // rectangles ra and rb are what the icons are anchored to.
    const float cluster = single < 0 ? alpha : 0.0f;
    uint32_t drawn = 0;
    float ra[4] = {}, rb[4] = {}, scratch[4];
    for (int c = 0; c < 2; ++c) {
        const vec2f at = c == 0 ? a : b;
        if (draw_centred(p.central_glow, at.x, at.y, s * k, s, cluster, nullptr, scratch)) ++drawn;
        ui_sprite segment = p.central_segment;
        // The bits are changed on a copy, so the loaded segment that save writes back keeps its
        // own placement.
        segment.placement = uint8_t((segment.placement | 0x28u) & ~0x14u);
        if (draw_centred(segment, at.x, at.y, s * k, s, cluster, nullptr, c == 0 ? ra : rb)) ++drawn;
    }
    drawn += draw_centred(left_back, a.x, a.y, s * k, s, cluster, nullptr, scratch) ? 1u : 0u;
    drawn += draw_centred(left_icon, a.x, a.y, s * k, s, cluster, nullptr, scratch) ? 1u : 0u;
    drawn += draw_centred(right_back, b.x, b.y, s * k, s, cluster, nullptr, scratch) ? 1u : 0u;
    drawn += draw_centred(right_icon, b.x, b.y, s * k, s, cluster, nullptr, scratch) ? 1u : 0u;
    hud_copy_list<devices_item> copy;
    {
        // Taking a copy means the spin lock is not held across the sprite and text calls below.
        lock_guard<spin_lock> g(item_lock.lock);
        copy = items;
    }
    bool texts_changed = false;
    for (uint32_t n = 0; n < copy.size(); ++n) {
        devices_item& it = copy[n];
        if (it.key_in.empty() || it.action_out.empty()) continue;
        if (single >= 0 && it.action_out_id != single) continue;
        int32_t value = -1;
        bool as_time = false;
        const uint8_t state = action_state(it.action_out_id, r, value, as_time);
        uint32_t colour = state == 1 ? p.color_on : state == 2 ? p.color_off : p.color_disable;
        // Only an unavailable device blinks. A press 250 ms ago with a blink time of 1000 takes
        // the animation at a share of 0.25 and tints the disabled colour with it.
        if (state == 0 && it.press_time && p.disable_color_anim && now - it.press_time < p.disable_blink_time)
            colour = multiply_colour(
                p.color_disable,
                anim_colour(*p.disable_color_anim, float(now - it.press_time) / float(p.disable_blink_time)));
        // A colour given by the caller beats both the state's colour and the blink, so the green,
        // red and warning notices keep theirs.
        if (icon_colour) colour = *icon_colour;
        const float* R = it.base == 1 ? rb : ra;
        const float cx = 0.5f * (R[0] + R[2]), cy = 0.5f * (R[1] + R[3]);
        float ax = cx, ay = cy;
        // The icon sits beside the segment on the side given by align. With a segment from 100 to
        // 200 across and an indent of 20, the left icon is centred on 80 and the right one on 220.
        switch (it.align) {
        case 0:
            ax = R[0] - labels_indent;
            break;
        case 1:
            ax = R[2] + labels_indent;
            break;
        case 2:
            ay = R[1] - labels_indent;
            break;
        default:
            // As for the top side: the bottom's anchor is also above its edge.
            ay = R[3] - labels_indent;
            break;
        }
        int32_t shown_action = it.action_out_id;
        // Only the icon is exchanged here; the state and number still belong to the item's own
        // action. A single notice keeps the lighter's icon.
        if (single < 0 && shown_action == pad_action_lighter && !r.kind19_usable)
            shown_action = pad_action_time;
        const action_icon* icon = p.icon_of(shown_action);
        // Starts as a point at the anchor, so when no icon is found the number is still placed,
        // against that point.
        float ir[4] = {ax, ay, ax, ay};
        if (icon) {
            const ui_sprite& sprite = state == 1   ? icon->icon
                                      : state == 2 ? icon->off_icon
                                                   : icon->disable_icon;
            if (draw_centred(p.central_glow, ax, ay, s * k * 0.4f, s * 0.4f, alpha * 0.4f, nullptr, scratch))
                ++drawn;
            if (draw_centred(sprite, ax, ay, s * k, s, alpha, &colour, ir)) ++drawn;
        }
        if (value < 0) continue;
        // A value that did not change is not formatted again; the new texts go back to the items
        // under their lock after the draw.
        if (uint32_t(value) != it.last_value || !it.value_text[0]) {
            it.last_value = uint32_t(value);
            format_value(it.value_text, uint32_t(value), as_time);
            texts_changed = true;
        }
        // Without a text output or a font the icons are still drawn, and the text formatted above
        // is still kept for later draws.
        if (!out || p.font == 0xFFFFFFFFu || !it.value_text[0]) continue;
        // The text starts from the icon's centre, and each case then moves one axis to five pixels
        // outside the icon's edge, on the side facing away from the segment.
        float tx = 0.5f * (ir[0] + ir[2]), ty = 0.5f * (ir[1] + ir[3]);
        int32_t hal = 2, val = 1;
        switch (it.align) {
        case 0:
            tx = ir[0] - 5.0f, hal = 1, val = 2;
            break;
        case 1:
            tx = ir[2] + 5.0f, hal = 0, val = 2;
            break;
        case 2:
            ty = ir[1] - 5.0f;
            break;
        default:
            ty = ir[3] + 5.0f;
            break;
        }
        const uint32_t tc = popup_alpha(text_colour ? *text_colour : p.font_color, alpha);
        // Pixels become a range from -1 to 1: x = 960 on a width of 1920 gives 0. The font size is
        // passed as a share of the 768 reference height.
        out->text_aligned(p.font, tx / W * 2.0f - 1.0f, ty / H * 2.0f - 1.0f, tc, p.font_size / 768.0f,
                          it.value_text, hal, val);
        ++drawn;
    }
    if (out && p.font != 0xFFFFFFFFu) out->flush(p.font);
    if (texts_changed) {
        lock_guard<spin_lock> g(item_lock.lock);
        // A build since the copy made other items: their texts are made at the next draw.
        if (items.size() == copy.size())
            for (uint32_t n = 0; n < copy.size(); ++n)
                if (items[n].key_in == copy[n].key_in && items[n].action_out == copy[n].action_out) {
                    // Just the text fields are written back. The copy's press time may be older
                    // than a press made during the draw, and copying whole items would lose that
                    // press.
                    items[n].last_value = copy[n].last_value;
                    std::memcpy(items[n].value_text, copy[n].value_text, sizeof copy[n].value_text);
                }
    }
    return drawn;
}

// ---- the value tables -------------------------------------------------------------------------------

bool hud_value_table::load(archive_stream& ar, hud_panel_world& world) {
    bool ok = io(ar, "position", position);
    ok = io(ar, "size", size) && ok;
    ok = io(ar, "text_offset", text_offset) && ok;
    ok = io(ar, "font_size", font_size) && ok;
    ok = hud_read_color(ar, "font_color", font_color) && ok;
    ok = io(ar, "font_name", font_name) && ok;
    ok = read_sprite(ar, "icon", icon) && ok;
    ok = hud_read_color(ar, "frame_color", frame_color) && ok;
    // The index is looked up again at each load, since the archive keeps the font's name and not
    // its index.
    font = world.font_index(font_name);
    return ok;
}

void hud_value_table::save(archive_stream& ar) const {
    write_value(ar, "position", position);
    write_value(ar, "size", size);
    write_value(ar, "text_offset", text_offset);
    write_value(ar, "font_size", font_size);
    hud_write_color(ar, "font_color", font_color);
    write_value(ar, "font_name", font_name);
    write_sprite(ar, "icon", icon);
    hud_write_color(ar, "frame_color", frame_color);
}

void hud_value_table::set_value(uint32_t v, bool as_time) {
    format_value(value, v, as_time);
}

// ---- the popup --------------------------------------------------------------------------------------

hud_popup_label& hud_popup_label::operator=(const hud_popup_label& o) {
    // Copies by saving the source's control into memory and loading it into this one. A source
    // that was not loaded has nothing to hand over, so the target then keeps what it had.
    if (this == &o || !o.loaded) return *this;
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    if (!w) return *this;
    o.control.save(*w);
    // The writer is let go before its bytes are read back, so the writing has ended by then.
    w.reset();
    ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    // The flag follows the result of the reload; if no reader can be made, it stays as it was.
    if (r) loaded = control.load(*r);
    return *this;
}

// Reads the settings and also puts the running state back to closed, with no fade and no
// remembered presses. It has to come before opening, since the layout's times, the sprites and the
// names used later are filled here.
bool hud_gpad_popup::load(archive_stream& ar, hud_panel_world& world) {
    bool ok = read_sprite(ar, "central_segment", central_segment);
    ok = read_sprite(ar, "central_glow", central_glow) && ok;
    ok = read_sprite(ar, "dpad_icon", dpad_icon) && ok;
    ok = read_sprite(ar, "dpad_icon_back", dpad_icon_back) && ok;
    ok = read_sprite(ar, "buttons_icon", buttons_icon) && ok;
    ok = read_sprite(ar, "buttons_icon_back", buttons_icon_back) && ok;
    ok = read_sprite(ar, "dpad_icon_ps", dpad_icon_ps) && ok;
    ok = read_sprite(ar, "dpad_icon_ps_back", dpad_icon_ps_back) && ok;
    ok = read_sprite(ar, "buttons_icon_ps", buttons_icon_ps) && ok;
    ok = read_sprite(ar, "buttons_icon_ps_back", buttons_icon_ps_back) && ok;
    {
        archive_io_section sec = io_section(ar, 0, "devices_popup");
        ok = sec && layout.load(*sec) && ok;
    }
    // The description label is read and written back whole; the popup itself never draws it.
    {
        archive_io_section sec = io_section(ar, 0, "desc_label");
        ok = sec && desc_label.load(*sec) && ok;
    }
    ok = hud_read_color(ar, "color_on", color_on) && ok;
    ok = hud_read_color(ar, "color_off", color_off) && ok;
    ok = hud_read_color(ar, "color_disable", color_disable) && ok;
    ok = hud_read_color(ar, "disable_blink_color", disable_blink_color) && ok;
    ok = io(ar, "disable_blink_time", disable_blink_time) && ok;
    ok = read_anim(ar, "disable_color_anim", disable_color_anim_name) && ok;
    ok = io(ar, "devices_draw_delay", devices_draw_delay) && ok;
    // The icons are gathered apart and swapped in after the reads, so a pointer from icon_of does
    // not outlive a load.
    hud_copy_list<action_icon> icons;
    uint32_t count = 0;
    const bool arr = io_array(ar, 0, "action_icons", "rec_%04d", count, [&](archive_stream& rec, uint32_t) {
        action_icon a;
        bool fine = read_sprite(rec, "icon", a.icon);
        fine = read_sprite(rec, "off_icon", a.off_icon) && fine;
        fine = read_sprite(rec, "disable_icon", a.disable_icon) && fine;
        fine = io(rec, "id", a.id) && fine;
        // The action is stored by name. Its id is filled in later by refresh_action_ids, which
        // needs a different world object than the one passed here.
        fine = io(rec, "action", a.action) && fine;
        fine = io(rec, "hide_if_wpn_active", a.hide_if_wpn_active) && fine;
        icons.push_back(a);
        return fine;
    });
    ok = arr && count <= hud_array_limit && ok;
    {
        archive_io_section sec = io_section(ar, 0, "gas_table");
        ok = sec && gas_table.load(*sec, world) && ok;
    }
    {
        archive_io_section sec = io_section(ar, 0, "health_table");
        ok = sec && health_table.load(*sec, world) && ok;
    }
    ok = read_sprite(ar, "table_frame", table_frame) && ok;
    ok = read_sound(ar, "open_popup_snd", open_sound_name) && ok;
    ok = read_sound(ar, "close_popup_snd", close_sound_name) && ok;
    ok = hud_read_color(ar, "font_color", font_color) && ok;
    ok = io(ar, "font_size", font_size) && ok;
    ok = io(ar, "text_offset", text_offset) && ok;
    ok = io(ar, "font_name", font_name) && ok;
    ok = io(ar, "action_show_time", action_show_time) && ok;
    ok = io(ar, "action_show_fade", action_show_fade) && ok;
    ok = io(ar, "warning_blink_time", warning_blink_time) && ok;
    ok = read_anim(ar, "warning_color_anim", warning_color_anim_name) && ok;
    ok = read_sound(ar, "warning_sound", warning_sound_name) && ok;
    action_icons.swap(icons);
    // The pointers are found from the stored names. A null one simply switches its effect off: no
    // blink for unavailable devices, or a plain white warning.
    disable_color_anim = anim_of(disable_color_anim_name);
    warning_color_anim = anim_of(warning_color_anim_name);
    font = world.font_index(font_name);
    open = false;
    transition_start = 0;
    current_alpha = 0.0f;
    remaps.clear();
    remaps.reserve(32);
    // The layout reads colours, icons and blink settings through this pointer and draws nothing
    // while it is null. The popup must therefore stay at this address as long as its layout is
    // used.
    layout.popup = this;
    return ok && !ar.failed();
}

void hud_gpad_popup::save(archive_stream& ar) const {
    write_sprite(ar, "central_segment", central_segment);
    write_sprite(ar, "central_glow", central_glow);
    write_sprite(ar, "dpad_icon", dpad_icon);
    write_sprite(ar, "dpad_icon_back", dpad_icon_back);
    write_sprite(ar, "buttons_icon", buttons_icon);
    write_sprite(ar, "buttons_icon_back", buttons_icon_back);
    write_sprite(ar, "dpad_icon_ps", dpad_icon_ps);
    write_sprite(ar, "dpad_icon_ps_back", dpad_icon_ps_back);
    write_sprite(ar, "buttons_icon_ps", buttons_icon_ps);
    write_sprite(ar, "buttons_icon_ps_back", buttons_icon_ps_back);
    {
        archive_io_section sec = io_section(ar, 0, "devices_popup");
        layout.save(*sec);
    }
    {
        archive_io_section sec = io_section(ar, 0, "desc_label");
        desc_label.save(*sec);
    }
    hud_write_color(ar, "color_on", color_on);
    hud_write_color(ar, "color_off", color_off);
    hud_write_color(ar, "color_disable", color_disable);
    hud_write_color(ar, "disable_blink_color", disable_blink_color);
    write_value(ar, "disable_blink_time", disable_blink_time);
    write_anim(ar, "disable_color_anim", disable_color_anim_name);
    write_value(ar, "devices_draw_delay", devices_draw_delay);
    // io_array fills this variable when loading; here it carries the list's size in instead.
    uint32_t count = action_icons.size();
    io_array(ar, 0, "action_icons", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        const action_icon& a = action_icons[i];
        write_sprite(rec, "icon", a.icon);
        write_sprite(rec, "off_icon", a.off_icon);
        write_sprite(rec, "disable_icon", a.disable_icon);
        write_value(rec, "id", a.id);
        write_value(rec, "action", a.action);
        write_value(rec, "hide_if_wpn_active", a.hide_if_wpn_active);
        return true;
    });
    {
        archive_io_section sec = io_section(ar, 0, "gas_table");
        gas_table.save(*sec);
    }
    {
        archive_io_section sec = io_section(ar, 0, "health_table");
        health_table.save(*sec);
    }
    write_sprite(ar, "table_frame", table_frame);
    write_sound(ar, "open_popup_snd", open_sound_name);
    write_sound(ar, "close_popup_snd", close_sound_name);
    hud_write_color(ar, "font_color", font_color);
    write_value(ar, "font_size", font_size);
    write_value(ar, "text_offset", text_offset);
    write_value(ar, "font_name", font_name);
    write_value(ar, "action_show_time", action_show_time);
    write_value(ar, "action_show_fade", action_show_fade);
    write_value(ar, "warning_blink_time", warning_blink_time);
    write_anim(ar, "warning_color_anim", warning_color_anim_name);
    write_sound(ar, "warning_sound", warning_sound_name);
}

// Must run before icon_of can find anything by action, so both open_with and notify call it first.
// An icon without an action name gets -1.
void hud_gpad_popup::refresh_action_ids(hud_devices_world& world) {
    for (action_icon& a : action_icons)
        a.action_id = a.action.empty() ? -1 : world.action_id(a.action.c_str());
}

// The pointer leads into the icon list itself and holds until that list changes. Null is a normal
// answer: draw then leaves out the icon, and draw_notices has no hide flag to check.
const action_icon* hud_gpad_popup::icon_of(int32_t action) const {
    for (const action_icon& a : action_icons)
        if (a.action_id == action) return &a;
    return nullptr;
}

void hud_gpad_popup::open_with(hud_tile_list* tiles, uint8_t gamepad_mode, hud_devices_world& world) {
    // A second call while open changes nothing, so it restarts neither the delay nor the fade.
    if (open) return;
    refresh_action_ids(world);
    // Shown again only once the control was held for its delay this time.
    shown = false;
    background = tiles;
    const uint32_t now = world.clock_ms();
    transition_start = now;
    layout.build(*this, dpad_icon, buttons_icon, gamepad_mode, dpad_icon_back, buttons_icon_back, world);
    draw_delay_start = now;
    const hud_device_reading r = world.reading();
    // Negative readings are raised to 0, because the cast would turn -1 into 4294967295 and the
    // table would show 71582788:15.
    gas_table.set_value(uint32_t(r.gas_seconds > 0 ? r.gas_seconds : 0), true);
    health_table.set_value(uint32_t(r.medkit_count > 0 ? r.medkit_count : 0), false);
    // The frame is a single sprite shared by both tables and is not in their own records, so it is
    // handed to them here.
    gas_table.frame = table_frame;
    health_table.frame = table_frame;
    open = true;
    fade_in = layout.fade_in_time;
    fade_out = layout.fade_out_time;
}

void hud_gpad_popup::set_shown(bool on, hud_devices_world& world, hud_sound_world& sound_world) {
    shown = on;
    // These conditions hold back only the sound; the popup counts as shown either way.
    if (on && world.difficulty() != 5 && sound_world.level_state() >= 5)
        play_popup_sound(sounds.open, open_sound_name, 2, sound_world);
}

// An immediate close drops everything at once, including notices, remembered presses and the
// warning sound. The ordinary one starts the fade out and keeps the remembered presses, so that a
// button still held is translated on its release.
void hud_gpad_popup::close(bool immediate, hud_devices_world& world, hud_sound_world* sound_world) {
    if (immediate) {
        open = false;
        remaps.clear();
        transition_start = 0;
        draw_delay_start = 0;
        {
            lock_guard<spin_lock> g(notice_lock.lock);
            notices.clear();
        }
        if (sounds.warning.is_playing()) sounds.warning.stop();
        return;
    }
    open = false;
    transition_start = world.clock_ms();
    fade_in = layout.fade_in_time;
    fade_out = layout.fade_out_time;
    layout.clear_press_times();
    // The closing sound is kept for a popup that was really shown; one closed before its delay ran
    // out stays silent.
    if (shown && world.difficulty() != 5 && sound_world && sound_world->level_state() >= 5)
        play_popup_sound(sounds.close, close_sound_name, 2, *sound_world);
}

// Both update and draw return at once when this is true, so whatever must go on after closing has
// to be counted here: the fade, the notices and the blinks.
bool hud_gpad_popup::idle(uint32_t now) const {
    if (transition_start != 0 || open) return false;
    {
        // The notice lock is given back before blink_remaining takes the item lock, so the two are
        // not held together.
        lock_guard<spin_lock> g(notice_lock.lock);
        if (!notices.empty()) return false;
    }
    return layout.blink_remaining(now) == 0;
}

void hud_gpad_popup::update(hud_devices_world& world) {
    const uint32_t now = world.clock_ms();
    if (idle(now)) return;
    if (open) {
        // Nothing is updated until the delay since opening has passed. Setting the start to 0 then
        // marks the wait as over for the later calls.
        if (draw_delay_start != 0 && now - draw_delay_start < devices_draw_delay) return;
        draw_delay_start = 0;
        if (background) background->update();
        const hud_device_reading r = world.reading();
        // The gas time is renewed on each update, while the health count keeps the number it got
        // on opening.
        gas_table.set_value(uint32_t(r.gas_seconds > 0 ? r.gas_seconds : 0), true);
        return;
    }
    lock_guard<spin_lock> g(notice_lock.lock);
    // Runs from the back, so erasing an entry does not shift one that is still to be visited. With
    // an empty list the test fails before i is used.
    for (uint32_t i = notices.size(); i-- > 0;)
        if (now - notices[i].time >= action_show_time) notices.erase(i);
}

// d is the time gone, f the fade time and g the whole show time. With f = 200 and g = 2000, the
// result is 0.5 at 100, 1 at 1000, 0.5 again at 1700 and 0 from 1800 on, so the last fade length
// is spent invisible.
float hud_gpad_popup::notice_opacity(uint32_t d, uint32_t f, uint32_t g) {
    const float df = float(d), ff = float(f), gf = float(g);
    if (df < ff) return ff > 0.0f ? df / ff : 1.0f;
    if (df > gf - ff) return 0.0f;
    if (df > ff && df > gf - 2.0f * ff) return 1.0f - (df + 2.0f * ff - gf) / ff;
    return 1.0f;
}

uint32_t hud_gpad_popup::draw(bool notices_allowed, bool weapon_action, hud_devices_world& world,
                              uint32_t width, uint32_t height, hud_text_out* out) {
    const uint32_t now = world.clock_ms();
    if (idle(now)) return 0;
    // Cleared first, so that leaving before the popup's own drawing reports it as invisible.
    current_alpha = 0.0f;
    const hud_device_reading r = world.reading();
    uint32_t drawn = 0;
    if (!open) {
        // Notices belong to the closed popup. When they are not allowed, this return also leaves
        // out the fade out below.
        if (!notices_allowed) return 0;
        drawn += draw_notices(weapon_action, world, width, height, out, r);
    }
    if (!shown) return drawn;
    float alpha = 1.0f;
    const uint32_t elapsed = now - transition_start;
    if (open) {
        if (transition_start != 0) {
            if (elapsed > fade_in) {
                transition_start = 0;
                alpha = 1.0f;
            } else {
                // The fade counts from opening and not from set_shown. With a fade of 200 ms, a
                // popup first shown 300 ms after opening appears at full strength; a fade time of
                // 0 avoids the division.
                alpha = fade_in ? float(elapsed) / float(fade_in) : 1.0f;
            }
        }
    } else {
        if (transition_start == 0) {
            background = nullptr;
            return drawn;
        }
        if (elapsed > fade_out) {
            transition_start = 0;
            return drawn;
        }
        // Falls from 1 to 0 over the fade: 50 ms into a fade of 200 gives 0.75.
        alpha = fade_out ? 1.0f - float(elapsed) / float(fade_out) : 0.0f;
    }
    current_alpha = alpha;
    return drawn + layout.draw(alpha, -1, nullptr, nullptr, r, width, height, now, out);
}

uint32_t hud_gpad_popup::draw_notices(bool weapon_action, hud_devices_world& world, uint32_t width,
                                      uint32_t height, hud_text_out* out, const hud_device_reading& r) {
    const uint32_t now = world.clock_ms();
    hud_copy_list<device_notice> copy;
    {
        lock_guard<spin_lock> g(notice_lock.lock);
        copy = notices;
    }
    uint32_t drawn = 0;
    for (const device_notice& n : copy) {
        const action_icon* icon = icon_of(int32_t(n.action_id));
        // Some icons step aside during a weapon action. Their notice is passed over, not removed,
        // so it can come back if it has time left.
        if (weapon_action && icon && icon->hide_if_wpn_active) continue;
        const uint32_t d = now - n.time;
        // A warning does not fade: it stays at full opacity until update removes it. It follows
        // the animation for warning_blink_time and is plain white after that.
        if (n.warning) {
            uint32_t colour = 0xFFFFFFFFu;
            if (warning_color_anim && d < warning_blink_time) {
                colour = anim_colour(*warning_color_anim, float(d) / float(warning_blink_time));
                // Swaps the red and green channels, so one animation serves both kinds of warning:
                // 0xFFFF2000 becomes 0xFF20FF00.
                if (n.green)
                    colour = (colour & 0xFF0000FFu) | ((colour >> 16) & 0xFFu) << 8 |
                             ((colour >> 8) & 0xFFu) << 16;
            }
            drawn += layout.draw(1.0f, int32_t(n.action_id), &colour, nullptr, r, width, height, now, out);
            continue;
        }
        const float a = notice_opacity(d, action_show_fade, action_show_time);
        const uint32_t green = 0xFF1BD61Au, red = 0xFFD61B1Au;
        // Green wins when both flags are set. With neither, the null pointer lets draw choose the
        // colours by the device's state.
        const uint32_t* c = n.green ? &green : n.red ? &red : nullptr;
        drawn += layout.draw(a, int32_t(n.action_id), c, c, r, width, height, now, out);
    }
    if (disable_color_anim) {
        hud_copy_list<devices_item> items;
        {
            // layout.draw takes this same lock, so it must be given back before the loop below.
            lock_guard<spin_lock> g(layout.item_lock.lock);
            items = layout.items;
        }
        for (const devices_item& it : items)
            if (!it.key_in.empty() && !it.action_out.empty() && it.press_time &&
                now - it.press_time < disable_blink_time)
                drawn += layout.draw(1.0f, it.action_out_id, nullptr, nullptr, r, width, height, now, out);
    }
    return drawn;
}

// Raises a notice for one device, or renews the one already up for the same bit. An open popup
// ignores it, as its icons are on screen anyway.
void hud_gpad_popup::notify(uint8_t bit, bool warning, bool red, bool green, hud_devices_world& world,
                            hud_sound_world* sound_world) {
    if (open) return;
    refresh_action_ids(world);
    const uint32_t now = world.clock_ms();
    {
        lock_guard<spin_lock> g(notice_lock.lock);
        for (device_notice& n : notices)
            if (n.bit == bit) {
                // Renewing starts the show time again and takes over the new flags, but it neither
                // rebuilds the items nor plays the warning sound.
                n.time = now;
                n.warning = warning, n.red = red, n.green = green;
                return;
            }
    }
    const int32_t action = hud_notice_action(bit);
    if (action < 0) return;
    // A notice is drawn through the layout's items, so they must exist even if the popup was never
    // opened. If no preset row leads to the action, nothing appears for it.
    layout.build(*this, dpad_icon, buttons_icon, 0, dpad_icon_back, buttons_icon_back, world);
    {
        device_notice n;
        n.action_id = uint32_t(action);
        n.time = now;
        n.bit = bit, n.warning = warning, n.red = red, n.green = green;
        lock_guard<spin_lock> g(notice_lock.lock);
        notices.push_back(n);
    }
    if (warning && sound_world && sound_world->level_state() >= 5)
        play_popup_sound(sounds.warning, warning_sound_name, 0x1002, *sound_world);
}

// Kind 0 translates through the layout and needs an open popup; kind 2 looks in the remembered
// presses alone; other kinds are refused. Action and key change only when true is returned.
bool hud_gpad_popup::translate_button(uint32_t& action, uint32_t& key, uint32_t kind,
                                      hud_devices_world& world) {
    if (kind == 0) {
        if (!open) return false;
        int32_t a = int32_t(action), k = int32_t(key);
        if (!layout.translate(a, k, world)) return false;
        // The original pair is remembered only while the popup is shown. Before that the press is
        // still translated, but its release finds no entry and passes unchanged.
        if (shown) {
            input_remap m;
            m.in_action = action, m.in_key = key, m.out_action = uint32_t(a), m.out_key = uint32_t(k);
            remaps.push_back(m);
        }
        action = uint32_t(a), key = uint32_t(k);
        return true;
    }
    if (kind != 2) return false;
    // A press translated while shown is translated on its release, even once closed.
    for (uint32_t i = 0; i < remaps.size(); ++i)
        if (remaps[i].in_action == action && remaps[i].in_key == key) {
            action = remaps[i].out_action, key = remaps[i].out_key;
            // One release uses up one entry, so a later release of the same button is not
            // translated without a new press.
            remaps.erase(i);
            return true;
        }
    return false;
}

// Unlike a button press, a stick direction leaves no press time and no remembered entry, so it
// starts no blink and needs no release.
bool hud_gpad_popup::translate_stick(float x, float y, int32_t& action, int32_t& key, uint8_t& flag) {
    return open && layout.select_by_stick(x, y, action, key, flag);
}
