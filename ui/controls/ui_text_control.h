// ui_text_control: the text label, one line of one font whose caption is a string-table key (tried
// with its pad variant unless flag 0x200), and the base of every control that draws its own text
// with one font. Font sizes are fractions of the screen height ("font_size" 24 is 24/768).
//
// A font name the UI manager does not know leaves the label without a font: it is then never
// ready, draws nothing and says so once.
#pragma once

#include "ui/controls/ui_control.h"

class ui_text_control : public ui_control {
  public:
    static constexpr uint32_t flag_plain_caption = 0x200;

    ui_text_control() = default;
    explicit ui_text_control(ui_container* owner) : ui_control(owner) {}

    vec2f* get_size(vec2f* out) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_ready() override { return font && font->is_ready(); }
    void prefetch() override {
        if (font) font->prefetch();
    }
    void draw(float fade) override;
    uint8_t type_id() const override { return 1; }
    ui_control* query(uint32_t q) override { return q == ui_q_text_control ? this : ui_control::query(q); }

    virtual void draw_text(float fade, const char* text);
    // "^" splits the text; a piece opening with a digit takes that colour from the table (for it and
    // the pieces after) without printing the digit.
    virtual void draw_colored_text(float fade, const char* text);
    virtual void set_caption(const choose_value& c) { caption = c; }
    virtual void set_font_color(uint32_t c) { font_color = c; }
    virtual uint32_t get_font_color() const { return font_color; }
    // The text's size in pixels (the caption's when text is null).
    virtual vec2f measure(const char* text) const;

    // Alignment, size and colour onto the font.
    void apply_font() const;
    // The pixel point a text is printed at inside a rectangle of UI units (left, top, right, bottom).
    vec2f text_anchor(const float (&rect)[4]) const;
    // The caption's display text now.
    str_shared caption_text() const;
    // The font of font_name from the environment (logged once when it has none).
    void bind_font();

    uint32_t font_color = 0xFFFFFFFFu;
    uint32_t base_font_color = 0xFFFFFFFFu;
    str_shared font_name;
    float font_size = 30.0f;
    choose_value caption;
    ui_font* font = nullptr;

  private:
    bool font_missing_told_ = false;
};

// The inline colours of "^d" codes (ARGB; only red, green and blue count).
extern const uint32_t ui_inline_colors[10];
