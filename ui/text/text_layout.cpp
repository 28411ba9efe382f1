#include "ui/text/text_layout.h"

#include <cstring>
#include <string>

#include "game/session/loading/loading_screen_settings.h"

void ui_layout_text(const str_shared& text, const vec4f& rect, float size, uint32_t line_spacing,
                    uint8_t align, u_vector<ui_text_run>& out) {
    (void)align;
    if (text.empty()) return;
    const char* p = text.c_str();
    const float step = size + float(line_spacing) / 768.0f;
    float y = rect.y;
    for (;;) {
        const char* end = std::strchr(p, '\n');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (y + size > rect.y + rect.w + 1e-6f) break;
        ui_text_run r;
        r.text = str_shared(std::string(p, n).c_str());
        r.x = rect.x;
        r.y = y;
        r.line_break = end != nullptr;
        r.letters = uint32_t(n) + (r.line_break ? 1u : 0u);
        if (!out.push_back(static_cast<ui_text_run&&>(r))) break;
        if (!end) break;
        p = end + 1;
        y += step;
    }
}
