/*
 * Reads, writes and draws two small HUD overlays. The label turns positions on a 1024 by 768 grid
 * into coordinates from -1 to 1 and back, and four colour integers into one packed value and back.
 * The indicator keeps four sprites in named sections and draws three of them, lit choosing the
 * last. Each save mirrors its load, so a field name changed in one must change in the other.
 */
#include "ui/hud/hud_overlays.h"

#include "core/archive/archive_io.h"
#include "ui/hud/combat/hud_crosshair.h"

#include <cmath>

// Every io call stands left of && ok, so a failed field does not keep the later ones from being
// read.
bool hud_text_label::load(archive_stream& ar) {
    uint32_t ux = 0, uy = 0;
    bool ok = io(ar, "x", ux);
    ok = io(ar, "y", uy) && ok;
    // 512 gives (0.5 - 0.5) * 2 = 0, the middle; the factor for y is 1/768, so 384 gives 0 as
    // well.
    x = (float(ux) / 1024.0f - 0.5f) * 2.0f;
    y = (float(uy) * 0.0013020834f - 0.5f) * 2.0f;
    ok = io(ar, "size", size) && ok;
    vec4i c{};
    ok = io(ar, "color", c) && ok;
    const int32_t rgba[4] = {c.x, c.y, c.z, c.w};
    color = hud_pack_color(rgba);
    ok = io(ar, "h_align", h_align) && ok;
    text = choose_value();
    ok = io(ar, "text_key", io_tagged(archive_string_kind::choose, text.text)) && ok;
    return ok && !ar.failed();
}

void hud_text_label::save(archive_stream& ar) const {
    io(ar, "x", uint32_t(std::lround((x + 1.0f) * 0.5f * 1024.0f)));
    io(ar, "y", uint32_t(std::lround((y + 1.0f) * 0.5f * 768.0f)));
    io(ar, "size", size);
    int32_t c[4];
    hud_unpack_color(color, c);
    io(ar, "color", vec4i{c[0], c[1], c[2], c[3]});
    io(ar, "h_align", h_align);
    str_shared t = text.text;
    io(ar, "text_key", io_tagged(archive_string_kind::choose, t));
}

namespace {
// Indexed in step with the sprites arrays of load and save, so all three must keep one order.
const char* const nv_names[4] = {"background", "icon_background", "icon_lighted", "icon_not_lighted"};
} // namespace

bool nv_light_indicator::load(archive_stream& ar) {
    bool ok = io(ar, "icon_position", icon_position);
    ui_sprite* sprites[4] = {&background, &icon_background, &icon_lighted, &icon_not_lighted};
    for (int i = 0; i < 4; ++i) {
        archive_io_section s = io_section(ar, 0, nv_names[i]);
        ok = s && sprites[i]->load(*s) && ok;
    }
    return ok && !ar.failed();
}

void nv_light_indicator::save(archive_stream& ar) const {
    vec2f p = icon_position;
    io(ar, "icon_position", p);
    const ui_sprite* sprites[4] = {&background, &icon_background, &icon_lighted, &icon_not_lighted};
    for (int i = 0; i < 4; ++i) {
        io_section(ar, 0, nv_names[i]);
        sprites[i]->save(ar);
    }
}

void nv_light_indicator::draw() {
    const float depth = -1.0f;
    background.draw(1.0f, nullptr, -1.0f, nullptr, &depth);
    for (ui_sprite* s : {&icon_background, lit ? &icon_lighted : &icon_not_lighted}) {
        // Half the size is taken off to centre the sprite: 40 wide at point x 100, it is set to
        // 80.
        s->set_position(icon_position.x - s->wnd_rect[2] * 0.5f, icon_position.y - s->wnd_rect[3] * 0.5f);
        s->draw(1.0f, nullptr, -1.0f, nullptr, &depth);
    }
}
