// ui_icon: one sprite placed as a control (pictures, arrows, panels, the thumbs of sliders). Its
// colour can fade towards "faded_color" at "fading_speed" colour units a second and back again;
// the fade steps on every menu update and ends by itself at either bound, with a log line.
// An icon without a parent (embedded in another control) reads and writes the sprite's own keys.
#pragma once

#include "ui/controls/ui_control.h"
#include "ui/controls/ui_sprite.h"

class ui_icon : public ui_control {
  public:
    ui_icon();
    explicit ui_icon(ui_container* owner);

    void set_position(const vec2f& p) override;
    void set_size(const vec2f& s) override;
    vec2f* get_size(vec2f* out) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_ready() override { return sprite.is_ready(); }
    bool update() override;
    void on_menu_activate() override { fade_step(); }
    void draw(float fade) override;
    uint8_t type_id() const override { return 7; }
    vec2f icon_scale() const override;
    void image_rects(float (&ui)[4], float (&screen)[4]) const override;
    void get_screen_rect(float (&out)[4]) override;
    ui_control* query(uint32_t q) override { return q == ui_q_icon ? this : ui_control::query(q); }

    uint32_t get_color() const { return sprite.color; }
    void set_color(uint32_t c) { sprite.color = c; }
    // Starts a fade from the current colour (reversed: the other way than the last).
    void start_fade(bool reverse);
    void fade_step();
    // The control's place, alignments and the icon's settings onto the sprite.
    void apply_settings();

    ui_sprite sprite;
    str_shared shader_name, texture_name, technique;
    uint32_t color = 0xFFFFFFFFu;
    float tex_rect[4] = {0.0f, 0.0f, 32.0f, 32.0f};
    float icon_scale_xy[2] = {1.0f, 1.0f};
    float rotate_speed = 0.0f, rotate = 0.0f;
    uint8_t flip = 0, scale_mode = 1;
    bool force_ready = false;
    float fading_speed = 0.0f;
    uint32_t fade_start = 0;
    uint32_t fade_start_color = 0;
    uint32_t faded_color = 0;
    float icon_screen_rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
