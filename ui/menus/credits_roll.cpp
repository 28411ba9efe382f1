#include "ui/menus/credits_roll.h"

#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "ui/text/text_layout.h"

namespace {

// The lines stay drawn while they are within this distance of the view (window heights).
constexpr float drawn_reach = 1.2f;
// The scroll moves this far (window heights) per millisecond at speed 1.
constexpr float scroll_per_ms = 0.0002f;

// The text at (x, y) of the roll's 0 to 1 space, aligned by mode: 0 from x, 1 ending at x, 2
// centred on x; y below the view's offset.
void print(text_font& f, float x, float y, float offset, uint32_t mode, const str_shared& text) {
    if (text.empty()) return;
    const float vw = text_layout_world_current().viewport_width;
    const float w = vw > 0.0f ? f.text_width(text.c_str()) / vw : 0.0f;
    if (mode == 1) x -= w;
    if (mode == 2) x -= w * 0.5f;
    f.draw_text(x * 2.0f - 1.0f, (y - offset) * 2.0f - 1.0f, text.c_str());
}

} // namespace

void credits_roll::load_settings(archive_stream& s) {
    io(s, "speed", speed);
    io(s, "header_color", io_color(header_colour));
    io(s, "normal_l_color", io_color(left_colour));
    io(s, "normal_r_color", io_color(right_colour));
    io(s, "legal_color", io_color(legal_colour));
    io(s, "header_size", header_size);
    io(s, "normal_size", normal_size);
    io(s, "legal_size", legal_size);
    io(s, "line_spacing", line_spacing);
}

void credits_roll::start(credits_host& host) {
    lines_.lines.free();
    lines_.reserve();
    const bool first = host.first_campaign();
    const char* const prefix = first ? "$ulmar_credits" : "$credits";
    for (uint32_t n = 1;; ++n) {
        str_shared text[3];
        bool any = false;
        for (uint32_t k = 0; k < 3; ++k) {
            char key[64];
            std::snprintf(key, sizeof key, "%s%s.%u.%c", prefix, "", n, char('a' + k));
            bool found = false;
            text[k] = host.lookup(key, found);
            if (!found) text[k] = str_shared("");
            any = any || found;
        }
        // The list ends at the first line none of whose keys the table holds.
        if (!any) break;
        credits_line l;
        if (!text[2].empty()) {
            l.style = legal;
            l.right = text[2];
        } else if (!text[0].empty() && text[1].empty()) {
            l.style = header;
            l.left = text[0];
        } else if (!text[1].empty()) {
            l.style = two_columns;
            l.left = text[0];
            l.right = text[1];
        } else {
            l.style = blank;
        }
        if (!lines_.push(l)) break;
    }
    elapsed_ = 0;
    scroll_ = 0.0f;
    filter_ = time_smoother_history{};
    start_ms_ = host.now_ms() + (first ? 90000u : 96000u);
    // The clock wraps after 49 days; a start time of 0 would read as idle.
    if (!start_ms_) start_ms_ = 1;
    log_printf("* [ui] credits: %u lines", lines_.lines.size());
}

bool credits_roll::draw(credits_host& host) {
    if (lines_.lines.empty() || int32_t(host.now_ms() - start_ms_) < 0) return false;
    text_font* f = host.font();
    elapsed_ = time_smoother(filter_, host.now_us() - int64_t(start_ms_) * 1000, elapsed_);
    scroll_ = float(elapsed_ / 1000) * speed * scroll_per_ms;
    // The lines are drawn moved up by the scroll (the view itself stays).
    float y = 1.0f;
    float size = 0.0f;
    for (const credits_line& l : lines_.lines) {
        const float d = scroll_ - y;
        const bool near = d > -drawn_reach && d < drawn_reach;
        if (f && l.style == header) {
            size = header_size / 768.0f;
            f->set_size(size);
            f->set_colour(header_colour);
            if (near) print(*f, 0.3f, y, scroll_, 2, l.left);
        } else if (f && l.style == two_columns) {
            size = normal_size / 768.0f;
            f->set_size(size);
            f->set_colour(left_colour);
            if (near) print(*f, 0.25f, y, scroll_, 1, l.left);
            f->set_colour(right_colour);
            if (near) print(*f, 0.3f, y, scroll_, 0, l.right);
        } else if (f && l.style == legal) {
            size = legal_size / 768.0f;
            f->set_size(size);
            f->set_colour(legal_colour);
            if (near) print(*f, 0.0f, y, scroll_, 0, l.right);
        }
        // A blank line advances by the height the previous line left the font at.
        y += (f ? f->line_height() / 768.0f : size) + line_spacing;
    }
    if (f) f->flush();
    if (scroll_ - y > 1.0f) stop(host);
    return false;
}

void credits_roll::stop(credits_host& host) {
    lines_.lines.free();
    if (start_ms_) host.queue_command("stop_video");
    start_ms_ = 0;
}
