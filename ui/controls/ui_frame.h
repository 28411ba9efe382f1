// ui_frame: a resizable border of eight sprites, four corners that keep their size and four edges
// stretched between them, placed in pixels around the control's rectangle (so its sprites are
// loaded with a scale mode that takes pixels). ui_framed_box adds a centre sprite that fills the
// inside. A frame lower than its corners pushes the top corners up and the bottom ones down.
#pragma once

#include "ui/controls/ui_control.h"
#include "ui/controls/ui_sprite.h"

class ui_frame : public ui_control {
  public:
    enum part : uint8_t {
        left,
        right,
        top,
        bottom,
        top_left,
        bottom_left,
        top_right,
        bottom_right,
        part_count
    };
    static const char* const part_sections[part_count];

    ui_frame() = default;
    explicit ui_frame(ui_container* owner) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 17; }
    ui_control* query(uint32_t q) override { return q == ui_q_frame ? this : ui_control::query(q); }

    virtual void draw_border(uint32_t colour);
    virtual void set_scale_mode(uint8_t m);
    virtual void set_color(uint32_t c);
    // Strictly inside the rectangle of the position and size (UI units).
    virtual bool contains(float x, float y) const;

    ui_sprite parts[part_count];
    uint8_t scale_mode = 1;
    uint32_t color = 0;

  protected:
    // The border's pixel frame: X, Y0, PW, Y1.
    void place_border(float (&frame)[4]);
};

class ui_framed_box : public ui_frame {
  public:
    ui_framed_box() = default;
    explicit ui_framed_box(ui_container* owner) : ui_frame(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 13; }
    ui_control* query(uint32_t q) override { return q == ui_q_framed_box ? this : ui_frame::query(q); }
    void draw_border(uint32_t colour) override;
    void set_scale_mode(uint8_t m) override;
    void set_color(uint32_t c) override;
    uint32_t get_color() const { return center.color; }

    ui_sprite center;
};
