// ui_box: a filled rectangle with an optional one-pixel outline. ui_bar: a value bar in a box, the
// part up to "current" in its colour and the part between "current" and "over_current" in a gain
// or loss colour; it places and fills its description label but does not draw it. Colours come as
// four integers (red, green, blue, alpha); the fill's alpha is always the fade's.
#pragma once

#include "ui/controls/ui_control.h"
#include "ui/controls/ui_sprite.h"
#include "ui/controls/ui_text_control.h"

class ui_box : public ui_control {
  public:
    ui_box() = default;
    explicit ui_box(ui_container* owner) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 22; }
    ui_control* query(uint32_t q) override { return q == ui_q_box ? this : ui_control::query(q); }

    uint32_t lines_color = 0, center_color = 0;
    float line_width = 0.0f;
    bool draw_lines = false;
};

class ui_bar : public ui_control {
  public:
    ui_bar() = default;
    explicit ui_bar(ui_container* owner) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    // Active after the base's rules: shows 60 over 72 until an owner sets its values.
    bool update() override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 25; }
    ui_control* query(uint32_t q) override { return q == ui_q_bar ? this : ui_control::query(q); }

    ui_box frame;
    uint32_t min_value = 0, max_value = 0, current = 0, over_current = 0;
    ui_sprite bar;
    uint32_t over_color = 0, over_neg_color = 0, color = 0;
    ui_text_control desc_label;
    choose_value description;
};

// Four integers (red, green, blue, alpha), each modulo 256, as ARGB.
uint32_t ui_pack_vec4i(const vec4i& v);
vec4i ui_unpack_argb(uint32_t c);
