// Captions: localised text with its own three fonts ("regular" text, "symbols", "menu" for symt),
// sizes (UI units of the 768-high space) and colours, laid out in a rectangle of the virtual space.
// Colours draw with their alpha replaced by the fade's. A caption measures without drawing when
// asked (its screen rectangle is the measured box even while invisible). The timed caption fades
// in, holds and fades out each time it is shown.
//
// A draw lays its runs out inside the layout's inline room: up to four runs touch no heap.
#pragma once

#include "ui/controls/ui_control.h"
#include "ui/text/text_layout.h"

class ui_font_style {
  public:
    virtual ~ui_font_style() = default;
    // "font_text_size", "font_sym_size", "font_symt_size", then the three colours.
    virtual bool load(archive_stream& ar);
    virtual void save(archive_stream& ar) const;

    // Index 0 text, 1 symbol, any other symt.
    float& size_at(uint8_t i) { return i == 0 ? text_size : i == 1 ? symbol_size : symt_size; }
    uint32_t& color_at(uint8_t i) { return i == 0 ? text_color : i == 1 ? symbol_color : symt_color; }

    float text_size = 30.0f, symbol_size = 30.0f, symt_size = 30.0f;
    uint32_t text_color = 0xFFFFFFFFu, symbol_color = 0xFFFFFFFFu, symt_color = 0xFFFFFFFFu;
    uint8_t h_align = 0, v_align = 0;
};

class ui_caption : public ui_font_style, public ui_control {
  public:
    ui_caption() = default;
    explicit ui_caption(ui_container* owner) : ui_control(owner) {}
    // The laid-out runs stay with the original.
    ui_caption(const ui_caption& o) : ui_font_style(o), ui_control(o), text(o.text), measured_(o.measured_) {
        for (int i = 0; i < 4; ++i)
            drawn_rect[i] = o.drawn_rect[i];
    }

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    // Draws (or only measures) the text into the control's rectangle.
    virtual void draw_caption(float fade, bool measure_only);
    virtual void set_text(const choose_value& t) { text = t; }
    virtual void set_color(uint8_t i, uint32_t c) { color_at(i) = c; }
    virtual uint32_t get_color(uint8_t i) { return color_at(i); }
    virtual void set_font_size(uint8_t i, float s) { size_at(i) = s; }
    virtual float get_font_size(uint8_t i) { return size_at(i); }

    void draw(float fade) override { draw_caption(fade, false); }
    uint8_t type_id() const override { return 29; }
    void get_screen_rect(float (&out)[4]) override;
    ui_control* query(uint32_t q) override { return q == ui_q_caption ? this : ui_control::query(q); }

    // Lays the text out with the style's fonts in (x, y, w, h) UI units; draws unless measure_only,
    // and gives the drawn box in pixels when out is set.
    void draw_text(const char* text, float x, float y, float w, float h, float fade, float* out,
                   bool measure_only);

    choose_value text;
    float drawn_rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  private:
    // What the last layout was made from: the same text in the same place, sizes, alignment,
    // screen and input device draws the runs it left without laying them out again.
    struct layout_key {
        str_shared text;
        vec4f rect{0, 0, 0, 0};
        float sizes[3] = {0, 0, 0};
        uint32_t width = 0, height = 0;
        text_font* font = nullptr;
        uint8_t h = 0, v = 0;
        bool pad = false;
        bool valid = false;
    };
    text_layout layout_;
    layout_key key_;
    vec2f measured_{0.0f, 0.0f};
};

class ui_timed_caption : public ui_caption {
  public:
    ui_timed_caption() = default;
    explicit ui_timed_caption(ui_container* owner) : ui_caption(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    // Shows (a fresh fade-in, a restarted hold, or back up from the fade-out) or hides (into the
    // fade-out) by the phase the cycle is in.
    void set_visible(uint8_t v) override;
    bool is_visible() const override { return true; }
    void draw(float fade) override;
    uint8_t type_id() const override { return 30; }
    ui_control* query(uint32_t q) override { return q == ui_q_timed_caption ? this : ui_caption::query(q); }
    // The cycle's alpha at now (seconds); negative when it is not running or has ended.
    float alpha_at(double now) const;

    float accrue = 0.0f, ttl = 0.0f, falloff = 0.0f;
    double start = 0.0;
};
