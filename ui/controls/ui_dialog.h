// ui_dialog: the clickable button of menus. A text label that, when activated, leaves its dialog
// result with its menu and calls the menu handler "on_click" with "on_click_args"; it plays a click
// that never overlaps itself, may show its shortcut key (or the pad's glyph) left of its caption,
// numbers itself among the enabled buttons of a numbered group and draws the group's selection
// bar behind itself. Its colour follows the colour scheme by enabled and selected state.
//
// It is the base of the check box and of the option selectors.
#pragma once

#include "sound/manager/sound_ref.h"
#include "ui/controls/ui_text_control.h"
#include "ui/text/text_layout.h"

// Input action ids and key codes the buttons and option controls answer.
namespace ui_keys {
constexpr uint32_t action_lstrafe = 3, action_rstrafe = 4, action_use = 35, action_menu_ok = 78;
constexpr uint32_t escape = 1, tab = 15, q = 16, enter = 28, space = 57, left = 203, right = 205,
                   numpad_enter = 156, mouse0 = 240, pad_dpad_left = 259, pad_dpad_right = 260, pad_a = 267;
} // namespace ui_keys

class ui_dialog : public ui_text_control {
  public:
    static constexpr uint32_t flag_row = 0x40, flag_underlined = 0x40000;
    static constexpr uint32_t menu_flag_no_use = 0x10000, menu_flag_draw_empty = 0x40000;

    ui_dialog() = default;
    explicit ui_dialog(ui_container* owner) : ui_text_control(owner) {}
    ~ui_dialog() override { sound.cancel(); }

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    void on_menu_deactivate() override;
    void on_state_changed() override { refresh_color(); }
    bool can_focus() const override { return is_visible() && is_enabled(); }
    bool is_pointer_over() override;
    bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    void draw(float fade) override;
    void draw_background(float fade) override;
    uint8_t type_id() const override { return 3; }
    void get_rect(float (&out)[4]) const override;
    ui_control* query(uint32_t q) override { return q == ui_q_dialog ? this : ui_text_control::query(q); }

    virtual uint32_t get_dialog_result() const { return dialog_result; }
    virtual void set_draw_shortcut(uint8_t on) { draw_shortcut = on; }
    virtual uint8_t get_draw_shortcut() const { return draw_shortcut; }

    // The font colour from the colour scheme by state (kept without a scheme).
    void refresh_color();
    // The click, silent while an earlier one still plays.
    void play_click_sound();
    // The 1-based number among the enabled buttons of a numbered group, right-aligned left of it.
    void draw_list_number(float fade);
    // The key's name in parentheses, or the pad's glyph tag; empty without a shortcut.
    str_shared shortcut_text() const;
    // Lays the shortcut out in a box ending at box_right pixels; its width in device units.
    void layout_shortcut(float fade, float box_right, text_layout& runs, float& width);
    // The caption shifted right of the shortcut, the shortcut just left of it; the hit rectangle
    // covers both.
    void draw_caption(float fade);
    // Pixels of the line height.
    float line_height_units() const { return font_size * 768.0f; }

    sound_ref sound;
    uint8_t draw_shortcut = 0;
    uint8_t background_flags = 0;
    str_shared on_click, on_click_args;
    uint32_t dialog_result = 0;
    float text_size = 30.0f, sym_size = 30.0f, symt_size = 30.0f;
    uint32_t text_color = 0xFFFFFFFFu, sym_color = 0xFFFFFFFFu, symt_color = 0xFFFFFFFFu;
    uint32_t context_action = 0;
    // What the last caption draw covered (UI units: left, top, right, bottom).
    float hit_rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  private:
    text_layout shortcut_runs_;
};
