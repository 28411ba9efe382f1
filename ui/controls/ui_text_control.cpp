/*
 * Loads, saves, measures and prints one-line labels. Loading reads the colour, font name, size and
 * caption key and binds the font at once; measuring and drawing then work from that stored pointer
 * and do without it when it is null. The caption is kept as a key and turned into display text
 * again at each measure or draw. Size, alignment and colour are put on the font just before it
 * prints.
 */
#include "ui/controls/ui_text_control.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

#include <cstring>

// The digit after a caret is the index, so the order of entries is part of the text format: moving
// one recolours existing texts.
const uint32_t ui_inline_colors[10] = {0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFFFFFF00u, 0xFF0000FFu,
                                       0xFF0080FFu, 0xFFFF00FFu, 0xFFFFFFFFu, 0xFF808080u, 0x00000000u};

namespace {} // namespace

void ui_text_control::bind_font() {
    font = font_name.empty() ? nullptr : ui_control_env_current().font(font_name);
    // An empty font name counts as missing too. The flag is cleared by load(), so each load can
    // tell once more.
    if (!font && !font_missing_told_) {
        font_missing_told_ = true;
        log_printf("! [ui] control \"%s\": no font \"%s\"", name.empty() ? "" : name.c_str(),
                   font_name.empty() ? "" : font_name.c_str());
    }
}

bool ui_text_control::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = io(ar, "font_color", io_color(font_color)) && ok;
    ok = io(ar, "font_name", io_tagged(archive_string_kind::choose, font_name)) && ok;
    uint16_t fs = 0;
    ok = io(ar, "font_size", fs) && ok;
    // The factor is 1/768: a stored 24 becomes 0.03125, which measure() turns into 33.75 pixels on
    // a screen 1080 high.
    font_size = float(fs) * 0.0013020834f;
    str_shared key;
    ok = io(ar, "caption", io_tagged(archive_string_kind::choose, key)) && ok;
    caption = choose_value(key);
    caption.set_small_field((flags & flag_plain_caption) ? 0u : 1u);
    caption.value = 0;
    font_missing_told_ = false;
    bind_font();
    changed = 0;
    // Keeps the loaded colour apart, because set_font_color() changes font_color and save() must
    // still write the one from the settings.
    base_font_color = font_color;
    return ok && !ar.failed();
}

void ui_text_control::save(archive_stream& ar) const {
    ui_control::save(ar);
    uint32_t c = base_font_color;
    str_shared fn = font_name, key = caption.text;
    io(ar, "font_color", io_color(c));
    io(ar, "font_name", io_tagged(archive_string_kind::choose, fn));
    // Rounded: the stored fraction is not exact in binary.
    io(ar, "font_size", uint16_t(font_size * 768.0f + 0.5f));
    io(ar, "caption", io_tagged(archive_string_kind::choose, key));
}

str_shared ui_text_control::caption_text() const {
    // Resolved from a copy, so the stored caption stays as it was.
    choose_value c = caption;
    return resolve_text_ref(c, false);
}

vec2f ui_text_control::measure(const char* text) const {
    const float h = float(ui_current_display().height) * font_size;
    str_shared resolved;
    if (!text) {
        resolved = caption_text();
        text = resolved.empty() ? "" : resolved.c_str();
    }
    // Without a font the width is 0, but a text that is not empty still takes its line height; an
    // empty one takes neither.
    if (!font || !*text) return vec2f{0.0f, *text ? h : 0.0f};
    font->set_size(font_size);
    return vec2f{font->width(text), h};
}

vec2f* ui_text_control::get_size(vec2f* out) const {
    *out = measure(nullptr);
    return out;
}

void ui_text_control::apply_font() const {
    if (!font) return;
    font->set_halign(h_alignment);
    font->set_valign(v_alignment);
    font->set_size(font_size);
    font->set_colour(font_color);
}

vec2f ui_text_control::text_anchor(const float (&r)[4]) const {
    const ui_display d = ui_current_display();
    // Horizontal edges go through the screen alignment, while vertical ones only scale with the
    // height. With top 100, bottom 140 and a 24 unit font at height 768, y is 124, 116 or 120 for
    // vertical alignments 0, 1 and 2, and stays 100 for others.
    const float k = float(d.height) / 768.0f;
    const float x1 = ui_to_screen_x(r[0], align_screen, d), x2 = ui_to_screen_x(r[2], align_screen, d);
    const float y1 = r[1] * k, y2 = r[3] * k, s = font_size * float(d.height);
    vec2f p{x1, y1};
    if (v_alignment == 0)
        p.y = y1 + s;
    else if (v_alignment == 1)
        p.y = y2 - s;
    else if (v_alignment == 2)
        p.y = (y1 + y2) * 0.5f;
    if (h_alignment == 1)
        p.x = x2;
    else if (h_alignment == 2)
        p.x = (x1 + x2) * 0.5f;
    return p;
}

void ui_text_control::draw(float fade) {
    ui_control::draw(fade);
    const str_shared t = caption_text();
    if (!t.empty()) draw_text(fade, t.c_str());
}

void ui_text_control::draw_text(float fade, const char* text) {
    if (!text || !*text || !font) return;
    float r[4];
    get_rect(r);
    const vec2f at = text_anchor(r);
    apply_font();
    // Must follow apply_font(), which has just set the colour without the fade.
    font->set_colour(ui_with_alpha(font_color, fade));
    font->print(at.x, at.y, text);
    font->flush();
}

void ui_text_control::draw_colored_text(float fade, const char* text) {
    if (!text || !*text || !font) return;
    uint32_t colour = ui_with_alpha(font_color, fade);
    apply_font();
    font->set_colour(colour);
    const ui_display d = ui_current_display();
    // The pen starts at the control's position, in pixels.
    float x = ui_to_screen_x(position.x, align_screen, d);
    const float y = position.y * float(d.height) / 768.0f;
    char piece[512];
    const char* p = text;
    // "ab^1cd^ef" prints "ab" in the label's colour, then "cd" and "ef" both in red. The piece
    // before the first caret may open with a colour digit too.
    while (*p) {
        const char* end = std::strchr(p, '^');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        // A caret at the start or two in a row give an empty piece, which is passed over with the
        // colour kept.
        if (n > 0) {
            const char* start = p;
            size_t len = n;
            if (*start >= '0' && *start <= '9') {
                colour = ui_with_alpha(ui_inline_colors[*start - '0'], fade);
                font->set_colour(colour);
                ++start, --len;
            }
            if (len > 0) {
                // At most 511 bytes of a piece are printed, leaving room for the closing zero.
                if (len >= sizeof piece) len = sizeof piece - 1;
                std::memcpy(piece, start, len);
                piece[len] = 0;
                font->print(x, y, piece);
                x += font->width(piece);
            }
        }
        if (!end) break;
        p = end + 1;
    }
    font->flush();
}
