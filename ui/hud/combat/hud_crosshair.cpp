/*
 * Loads the crosshair's sprites and tints, recolours them by target and places the bars anew at
 * each draw from the weapon's dispersion. Loading ends with target kind 0, so the sprites leave it
 * in the "nobody" colour. The colour helpers turn the settings' four integers into one packed
 * value and back, for other HUD blocks as well.
 */
#include "ui/hud/combat/hud_crosshair.h"

#include "core/archive/archive_io.h"

namespace {
// Indexed by the part enum, so both must keep the same order.
const char* const part_names[hud_crosshair::part_count] = {"center", "left", "right", "top", "bottom"};
const char* const color_names[3] = {"color_nobody", "color_enemy", "color_friend"};
} // namespace

uint32_t hud_pack_color(const int32_t (&c)[4]) {
    // (255, 128, 0, 255) packs to 0xFFFF8000; a component of 256 wraps to 0.
    return uint32_t(c[3] & 0xFF) << 24 | uint32_t(c[0] & 0xFF) << 16 | uint32_t(c[1] & 0xFF) << 8 |
           uint32_t(c[2] & 0xFF);
}

void hud_unpack_color(uint32_t argb, int32_t (&c)[4]) {
    c[0] = int32_t((argb >> 16) & 0xFF), c[1] = int32_t((argb >> 8) & 0xFF), c[2] = int32_t(argb & 0xFF);
    c[3] = int32_t(argb >> 24);
}

bool hud_read_color(archive_stream& ar, const char* name, uint32_t& out) {
    vec4i v{};
    // On failure the caller's colour is left as it was.
    if (!io(ar, name, v)) return false;
    const int32_t c[4] = {v.x, v.y, v.z, v.w};
    out = hud_pack_color(c);
    return true;
}

void hud_write_color(archive_stream& ar, const char* name, uint32_t argb) {
    int32_t c[4];
    hud_unpack_color(argb, c);
    io(ar, name, vec4i{c[0], c[1], c[2], c[3]});
}

bool hud_crosshair::load(archive_stream& ar) {
    bool ok = true;
    for (uint32_t i = 0; i < part_count; ++i) {
        archive_io_section s = io_section(ar, 0, part_names[i]);
        ok = s && parts[i].load(*s) && ok;
        // Set after the sprite's own load, so that this mode is the one that stays.
        parts[i].set_scale_mode(2);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        vec4i v{};
        ok = io(ar, color_names[i], v) && ok;
        const int32_t c[4] = {v.x, v.y, v.z, v.w};
        colors[i] = hud_pack_color(c);
    }
    set_target_kind(0);
    return ok && !ar.failed();
}

void hud_crosshair::save(archive_stream& ar) const {
    for (uint32_t i = 0; i < part_count; ++i) {
        io_section(ar, 0, part_names[i]);
        parts[i].save(ar);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        int32_t c[4];
        hud_unpack_color(colors[i], c);
        io(ar, color_names[i], vec4i{c[0], c[1], c[2], c[3]});
    }
}

void hud_crosshair::set_target_kind(uint32_t kind) {
    if (kind > 2) return;
    target_kind = kind;
    for (ui_sprite& s : parts)
        s.color = colors[kind];
}

float hud_crosshair::bar_distance(float dispersion, float fov_degrees) {
    const float fov = fov_degrees * 3.1415927f / 180.0f;
    // A dispersion of 0.05 at 50.625 degrees (0.8836 radians) gives about 40 units; a dispersion
    // of 0 still leaves 0.9.
    return (dispersion / fov * 768.0f + 1.0f) * 0.5f * 1.8f;
}

uint32_t hud_crosshair::draw(float dispersion, float alpha, float depth, const hud_crosshair_view& v) {
    // Also keeps a zero width or height out of the divisions below.
    if (!v.map_loaded || !v.height || !v.width) return 0;
    const float r = bar_distance(dispersion, v.fov_degrees);
    const float s = float(v.height) / 768.0f;
    // At 1024 x 768 both s and k are 1; at 1920 x 1080 s is 1.40625 and k about 1.055.
    const float k = s / ((float(v.width) / float(v.height)) * 0.75f);
    const auto w = [&](part p) { return parts[p].wnd_rect[2]; };
    const auto h = [&](part p) { return parts[p].wnd_rect[3]; };
    // The left and top bars step back by their own size as well. At 1024 x 768 with r 40 and bars
    // 16 wide, the left one starts at 456 and the right one at 552.
    parts[left].set_position(512.0f - k * r - k * w(left), 384.0f - h(left) * 0.5f);
    parts[right].set_position(512.0f + k * r, 384.0f - h(right) * 0.5f);
    parts[top].set_position(512.0f - w(top) * 0.5f * k, 384.0f - r - h(top));
    parts[bottom].set_position(512.0f - w(bottom) * 0.5f * k, 384.0f + r);
    uint32_t drawn = 0;
    for (part p : {left, right, top, bottom})
        drawn += parts[p].draw(alpha, nullptr, -1.0f, nullptr, &depth) ? 1u : 0u;
    return drawn;
}
