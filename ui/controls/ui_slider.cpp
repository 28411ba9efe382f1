/*
 * Loads, saves and draws two arrows and a thumb. The pictures are stored for the horizontal look,
 * so draw compares orientation with applied_orientation and has apply_orientation turn them before
 * anything is placed by their sizes.
 */
#include "ui/controls/ui_slider.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/options/ui_option.h"

bool ui_slider::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = ui_icon_section(ar, "left_arrow", left_arrow) && ok;
    ok = ui_icon_section(ar, "right_arrow", right_arrow) && ok;
    ok = ui_icon_section(ar, "slider", thumb) && ok;
    ok = io(ar, "min", min) && ok;
    ok = io(ar, "max", max) && ok;
    ok = io(ar, "current", current) && ok;
    ok = io(ar, "steps", steps) && ok;
    bool v = orientation != 0;
    ok = io(ar, "orientation", v) && ok;
    // Kept to 0 or 1, so that draw can compare it with applied_orientation.
    orientation = v ? 1 : 0;
    // Freshly loaded pictures are unturned; a vertical slider is thus turned at its next draw.
    applied_orientation = 0;
    return ok && !ar.failed();
}

void ui_slider::save(archive_stream& ar) const {
    ui_control::save(ar);
    ui_slider& me = const_cast<ui_slider&>(*this);
    ui_icon_section(ar, "left_arrow", me.left_arrow);
    ui_icon_section(ar, "right_arrow", me.right_arrow);
    ui_icon_section(ar, "slider", me.thumb);
    io(ar, "min", min);
    io(ar, "max", max);
    io(ar, "current", current);
    io(ar, "steps", steps);
    io(ar, "orientation", orientation != 0);
}

void ui_slider::apply_orientation() {
    for (ui_icon* i : {&left_arrow, &right_arrow, &thumb})
        i->set_size(vec2f{i->size.y, i->size.x});
    // Records the turn, since a second exchange would undo the first.
    applied_orientation = orientation;
}

void ui_slider::draw(float fade) {
    refresh_screen_rect();
    if (orientation != applied_orientation) apply_orientation();
    const vec2f p = get_position();
    if (orientation) {
        left_arrow.set_position(p);
        right_arrow.set_position(vec2f{p.x, p.y + size.y - right_arrow.size.y});
        const float track = size.y - left_arrow.size.y - right_arrow.size.y - 2.0f;
        // No range puts the thumb at the top, without length.
        const float unit = max ? track / float(max) : 0.0f;
        thumb.set_position(vec2f{p.x, p.y + left_arrow.size.y + 1.0f + float(current) * unit});
        thumb.set_size(vec2f{left_arrow.size.x, float(steps) * unit});
    } else {
        left_arrow.set_position(p);
        right_arrow.set_position(vec2f{p.x + size.x - right_arrow.size.x, p.y});
    }
    left_arrow.draw(fade);
    right_arrow.draw(fade);
    thumb.draw(fade);
}
