/*
 * Keeps a control and its sprite in step. An icon with a parent owns the settings, and
 * apply_settings copies them onto the sprite after loading and on each successful update; an icon
 * without one leaves them to the sprite. Drawing records the rectangle covered on screen, which
 * the size, scale and rectangle queries answer from. A fade changes only the sprite's colour,
 * never the icon's own.
 */
#include "ui/controls/ui_icon.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "ui/controls/ui_space.h"

#include <cstring>

namespace {

// Takes the sprite's defaults as the icon's own, so that the first apply_settings doesn't replace
// them with different values.
void icon_copy_defaults(ui_icon& i) {
    const ui_sprite& s = i.sprite;
    i.shader_name = s.shader_name, i.texture_name = s.texture_name, i.technique = s.technique;
    i.color = s.color;
    std::memcpy(i.tex_rect, s.tex_rect, sizeof i.tex_rect);
    i.icon_scale_xy[0] = s.icon_scale[0], i.icon_scale_xy[1] = s.icon_scale[1];
    i.rotate_speed = s.rotate_speed, i.rotate = s.rotate;
    i.flip = s.flip_tc(), i.scale_mode = s.scale_mode();
    i.force_ready = (s.flags & ui_sprite::flag_force_ready) != 0;
    i.sprite.flags |= ui_sprite::flag_real_clock;
}

} // namespace

ui_icon::ui_icon() {
    icon_copy_defaults(*this);
}

ui_icon::ui_icon(ui_container* owner) : ui_control(owner) {
    icon_copy_defaults(*this);
}

// Moves the sprite at once, since an icon without a parent gets no apply_settings from update.
void ui_icon::set_position(const vec2f& p) {
    ui_control::set_position(p);
    sprite.set_position(p.x, p.y);
}

void ui_icon::set_size(const vec2f& s) {
    ui_control::set_size(s);
    sprite.wnd_rect[2] = s.x, sprite.wnd_rect[3] = s.y;
}

// Gives the extent on screen at the last draw, not the size member; it is zero between load and
// the first draw.
vec2f* ui_icon::get_size(vec2f* out) const {
    *out = vec2f{icon_screen_rect[2] - icon_screen_rect[0], icon_screen_rect[3] - icon_screen_rect[1]};
    return out;
}

bool ui_icon::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    if (parent) {
        ok = io(ar, "texture", texture_name) && ok;
        ok = io(ar, "shader", shader_name) && ok;
        ok = io(ar, "technics", technique) && ok;
        vec4i t{};
        ok = io(ar, "tex_rect", t) && ok;
        // The archive holds corner and extent, memory holds edges: 10, 20, 30, 40 becomes 10, 20,
        // 40, 60. Saving subtracts them back.
        tex_rect[0] = float(t.x), tex_rect[1] = float(t.y);
        tex_rect[2] = float(t.x + t.z), tex_rect[3] = float(t.y + t.w);
        ok = io(ar, "color", io_color(color)) && ok;
        uint32_t sc = 0;
        ok = io(ar, "scale", sc) && ok;
        scale_mode = uint8_t(sc & 0xFFu);
        ok = io(ar, "force_ready", force_ready) && ok;
        vec2f is{1.0f, 1.0f};
        ok = io(ar, "icon_scale", is) && ok;
        icon_scale_xy[0] = is.x, icon_scale_xy[1] = is.y;
        ok = io(ar, "rotate_speed", rotate_speed) && ok;
        ok = io(ar, "flip_tc", flip) && ok;
        float degrees = 0.0f;
        ok = io(ar, "rotate", degrees) && ok;
        rotate = degrees * 3.1415927f / 180.0f;
        ok = io(ar, "fading_speed", fading_speed) && ok;
        ok = io(ar, "faded_color", io_color(faded_color)) && ok;
        sprite.bind_resources(texture_name, shader_name, tex_rect, technique);
        apply_settings();
    } else {
        ok = sprite.load(ar) && ok;
    }
    for (float& v : icon_screen_rect)
        v = 0.0f;
    return ok && !ar.failed();
}

void ui_icon::save(archive_stream& ar) const {
    ui_control::save(ar);
    if (!parent) {
        sprite.save(ar);
        return;
    }
    str_shared t = texture_name, s = shader_name, tech = technique;
    io(ar, "texture", t);
    io(ar, "shader", s);
    io(ar, "technics", tech);
    io(ar, "tex_rect",
       vec4i{int32_t(tex_rect[0]), int32_t(tex_rect[1]), int32_t(tex_rect[2] - tex_rect[0]),
             int32_t(tex_rect[3] - tex_rect[1])});
    uint32_t c = color, fc = faded_color;
    io(ar, "color", io_color(c));
    io(ar, "scale", uint32_t(scale_mode));
    io(ar, "force_ready", force_ready);
    io(ar, "icon_scale", vec2f{icon_scale_xy[0], icon_scale_xy[1]});
    io(ar, "rotate_speed", rotate_speed);
    io(ar, "flip_tc", flip);
    // Rounded back to whole degrees where the radians came from them.
    const double deg = double(rotate) * 180.0 / 3.14159265358979;
    io(ar, "rotate", float(deg));
    io(ar, "fading_speed", fading_speed);
    io(ar, "faded_color", io_color(fc));
}

// Sets the sprite's colour back to the icon's, so a running fade shows only if fade_step comes
// after this.
void ui_icon::apply_settings() {
    const vec2f p = get_position();
    sprite.wnd_rect[0] = p.x, sprite.wnd_rect[1] = p.y;
    sprite.wnd_rect[2] = size.x, sprite.wnd_rect[3] = size.y;
    sprite.set_h_alignment(h_alignment);
    sprite.set_v_alignment(v_alignment);
    sprite.set_flip_tc(flip);
    sprite.color = color;
    sprite.set_scale_mode(scale_mode);
    sprite.flags = force_ready ? (sprite.flags | ui_sprite::flag_force_ready)
                               : (sprite.flags & ~ui_sprite::flag_force_ready);
    sprite.icon_scale[0] = icon_scale_xy[0], sprite.icon_scale[1] = icon_scale_xy[1];
    sprite.rotate_speed = rotate_speed;
    sprite.rotate = rotate;
    sprite.set_screen_mode(align_screen);
}

bool ui_icon::update() {
    if (!ui_control::update()) return false;
    if (parent) apply_settings();
    return true;
}

// Reversing flips the sign of fading_speed for good, so a second reversed call goes the first way
// again. A speed of 0 starts nothing.
void ui_icon::start_fade(bool reverse) {
    if (fading_speed == 0.0f) return;
    if (reverse) fading_speed = -fading_speed;
    // Starting 3 ms in the past gives the first step some elapsed time. With none, a fade down
    // from the full colour would still equal it, and fade_step would take the fade as finished.
    fade_start = ui_control_env_current().real_ms() - 3u;
    fade_start_color = sprite.color;
}

void ui_icon::fade_step() {
    if (fade_start == 0) return;
    // At speed 100, 500 ms give 50, so a channel that began at 255 is now 205. A negative speed
    // makes this negative and raises the channels.
    const float g = float(ui_control_env_current().real_ms() - fade_start) * 0.001f * fading_speed;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float hi = float((color >> shift) & 0xFFu), lo = float((faded_color >> shift) & 0xFFu);
        float v = float((fade_start_color >> shift) & 0xFFu) - g;
        // Expects faded_color to be no higher than color in each channel; a channel where it is
        // higher goes straight to its faded value.
        if (v > hi) v = hi;
        if (v < lo) v = lo;
        out |= uint32_t(v) << shift;
    }
    // The fade ends only when all four channels together match one of the bounds.
    if (out == color || out == faded_color) {
        fade_start = 0;
        log_printf("Fading icon [%s] is finished", name.empty() ? "" : name.c_str());
    }
    sprite.color = out;
}

void ui_icon::draw(float fade) {
    ui_control::draw(fade);
    if (flags & 0x100u) sprite.set_uv_transform((flags & 0x80u) != 0);
    sprite.draw(fade);
    sprite.screen_rect(icon_screen_rect);
}

vec2f ui_icon::icon_scale() const {
    // Screen pixels per unit: 150 pixels drawn for a width of 100 give 1.5. An empty sprite gives
    // 0 instead of a division by zero.
    const float w = icon_screen_rect[2] - icon_screen_rect[0], h = icon_screen_rect[3] - icon_screen_rect[1];
    return vec2f{sprite.wnd_rect[2] != 0.0f ? w / sprite.wnd_rect[2] : 0.0f,
                 sprite.wnd_rect[3] != 0.0f ? h / sprite.wnd_rect[3] : 0.0f};
}

void ui_icon::image_rects(float (&ui)[4], float (&screen)[4]) const {
    const float* r = sprite.wnd_rect;
    ui[0] = r[0], ui[1] = r[1], ui[2] = r[0] + r[2], ui[3] = r[1] + r[3];
    for (int i = 0; i < 4; ++i)
        screen[i] = icon_screen_rect[i];
}

void ui_icon::get_screen_rect(float (&out)[4]) {
    for (int i = 0; i < 4; ++i)
        out[i] = icon_screen_rect[i];
}
