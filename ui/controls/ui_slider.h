// ui_slider: a scroll-bar look of two arrows and a thumb whose place and length show a range given
// by the menu file ("max" units of track, the thumb at "current", "steps" long). It takes no input.
// Pictures are made for the horizontal look: a vertical slider turns them once, at its first draw.
#pragma once

#include "ui/controls/ui_icon.h"

class ui_slider final : public ui_control {
  public:
    explicit ui_slider(ui_container* owner = nullptr)
        : ui_control(owner), left_arrow(owner), right_arrow(owner), thumb(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 20; }
    ui_control* query(uint32_t q) override { return q == ui_q_slider ? this : ui_control::query(q); }

    // Width and height of the three pictures exchanged, once per change of orientation.
    void apply_orientation();

    ui_icon left_arrow, right_arrow, thumb;
    uint32_t min = 0, max = 0, current = 0, steps = 0;
    uint8_t orientation = 0, applied_orientation = 0;
};
