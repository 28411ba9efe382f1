// The HUD's timed elements: things that appear when something happens, stay at full opacity for a
// while and fade away. hud_element owns only the timing (fade-in, hold, fade-out on the engine's
// unsigned millisecond clock, all arithmetic wrapping); the text widget adds an icon and a number
// (with a signed change under it), the money panel a background, and the hit mark a colour table
// that follows the power of the hits of the current burst.
//
// The owner asks for `alpha` once per draw, which also advances the state; `show` acts on the
// state of the last drawn frame. Times are handed in by the caller (the HUD's game clock).
// Threads: the HUD's event handlers and its draw, under the HUD manager's serialisation.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "ui/controls/ui_sprite.h"

class archive_stream;

// Where the HUD's texts go: fonts by index (1 the elements'), positions in normalised device units.
class hud_text_out {
  public:
    virtual void text(uint32_t font, float x, float y, uint32_t colour, float size, const char* text) = 0;
    virtual void flush(uint32_t font) = 0;
    // The same with the font's alignments for this text (horizontal 0 left, 1 right, 2 centred;
    // vertical 0 bottom, 1 top, 2 centred).
    virtual void text_aligned(uint32_t font, float x, float y, uint32_t colour, float size, const char* text,
                              int32_t halign, int32_t valign) {
        (void)halign, (void)valign;
        this->text(font, x, y, colour, size, text);
    }
    // A display text found by its key, laid out with the interface's key-glyph fonts into a
    // rectangle of normalised device units (left, top, width, height), white at the opacity,
    // left-aligned and vertically centred, and drawn; answers the runs drawn, their texts
    // space-separated into shown (empty: none). Without the interface's fonts nothing is drawn.
    virtual uint32_t glyph_text(const char* key, const vec4f& rect, float opacity, char* shown,
                                uint32_t capacity) {
        (void)key, (void)rect, (void)opacity;
        if (shown && capacity) shown[0] = 0;
        return 0;
    }

  protected:
    ~hud_text_out() = default;
};

class hud_element {
  public:
    enum : uint8_t { hidden = 0, appearing = 1, shown = 2, falling_off = 3 };

    hud_element() = default;
    virtual ~hud_element() = default;
    hud_element(const hud_element&) = default;
    hud_element& operator=(const hud_element&) = default;

    // "appearance", "falloff", "show_delay" (u32 each).
    virtual bool load(archive_stream& ar);
    virtual void save(archive_stream& ar) const;
    // Starts or refreshes a showing at `now`; hold keeps it at full opacity.
    virtual void show(uint8_t hold, uint32_t now);
    // Releases the hold; immediate also forgets the state, so the next show fades in afresh.
    virtual void reset(bool immediate);
    virtual uint8_t state() const { return state_; }
    // The opacity at `now` in [0, 1]; advances the state.
    float alpha(uint32_t now);

    uint32_t appearance = 300;
    uint32_t falloff = 50;
    uint32_t show_delay = 300;
    uint8_t hold = 0;
    uint32_t shown_at = 0;

  protected:
    uint8_t state_ = hidden;
};

// What the widgets' draws need of the frame: the clock and the screen.
struct hud_draw_frame {
    uint32_t now = 0;
    uint32_t frame = 0;
    uint32_t width = 1024, height = 768;
    hud_text_out* out = nullptr;
};

class hud_text_widget : public hud_element {
  public:
    // The element's keys, the icon's, then "font_size" (in 768ths of the screen), "font_name", the
    // four colours (vec4i), "value_pos", "value_amount_pos", "ignore_values", "values_indent".
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    virtual void draw(float ignored, float sprite_param, const hud_draw_frame& f);
    virtual void release() { hold = 0; }
    void set_value(int32_t v);
    void set_amount(int32_t a);
    // The texts the last draw printed (value, then the signed amount), for the HUD's own checks.
    uint32_t texts_drawn() const { return texts_drawn_; }

    ui_sprite sprite;
    float font_size = 0.02f;
    str_shared font_name;
    uint32_t text_color = 0xFFFFFFFFu;
    uint32_t empty_text_color = 0xFFFFFFFFu;
    uint32_t normal_color = 0xFFFFFFFFu;
    uint32_t empty_color = 0xFFFFFFFFu;
    int32_t value = 0;
    int32_t amount = 0;
    vec2f value_pos{0, 0};
    vec2f value_amount_pos{0, 0};
    float values_indent = 0.0f;
    bool ignore_values = false;
    // The number texts as they are printed.
    char value_text[16] = {};
    char amount_text[16] = {};

  protected:
    uint32_t texts_drawn_ = 0;
};

class hud_money_panel : public hud_text_widget {
  public:
    // The widget's keys, the section "background", "position", "size".
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    // The value, the change, a showing with that hold; the icon alone from now on.
    void show_money(int32_t money, int32_t change, uint8_t hold_it, uint8_t force, uint32_t now);
    // The panel's own draw: the background and a smaller icon fade, the text keeps its colour.
    void draw_panel(const hud_draw_frame& f);

    ui_sprite background;
    vec2f position{512, 384};
    vec2f size{0, 0};
    uint8_t force_show = 0;
};

struct hit_color_key {
    float hit_power = 0.0f;
    uint32_t color = 0xFFFFFFFFu;
    ui_sprite icon;
};

class hud_hit_mark : public hud_text_widget {
  public:
    hud_hit_mark() = default;
    hud_hit_mark(const hud_hit_mark& o) : hud_text_widget(o) { copy_from(o); }
    hud_hit_mark& operator=(const hud_hit_mark& o) {
        if (this != &o) {
            hud_text_widget::operator=(o);
            copy_from(o);
        }
        return *this;
    }
    // The widget's keys, then the array "hit_colors" of ("hit_power", "color", section "icon").
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    // A hit of that power (negative: full) in engine frame `frame`; hits of the burst's first frame
    // add up, later ones replace the power.
    void add_hit(float power, uint32_t now, uint32_t frame);
    // Draws the icon in the colour of the power (nothing while `show_ui` is off); false when
    // nothing was drawn.
    bool draw_mark(float sprite_param, const hud_draw_frame& f, bool show_ui);
    void draw(float ignored, float sprite_param, const hud_draw_frame& f) override {
        (void)ignored;
        draw_mark(sprite_param, f, true);
    }
    // The colour the table gives a power.
    uint32_t color_for(float p) const;

    float power = 0.0f;
    int64_t burst_frame = -1;
    u_vector<hit_color_key> hit_colors;

  private:
    void copy_from(const hud_hit_mark& o) {
        power = o.power, burst_frame = o.burst_frame;
        hit_colors.free();
        for (const hit_color_key& k : o.hit_colors)
            hit_colors.push_back(k);
    }
};
