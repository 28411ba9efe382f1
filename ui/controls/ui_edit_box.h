// ui_edit_box: a one-line text field of the menus. The text lives in the label's caption (a name
// put into the table's code) and in a 1024-byte buffer the keys edit; the box can mask its text,
// take digits only and limit its length, shows a blinking "I" while editing and keeps the end of
// a text too wide for it visible behind "...". The pad types through the platform's text input
// when there is one.
#pragma once

#include "ui/controls/ui_text_control.h"

class ui_edit_box : public ui_text_control {
  public:
    static constexpr uint32_t buffer_size = 1024;

    ui_edit_box() = default;
    ~ui_edit_box() override = default;
    explicit ui_edit_box(ui_container* owner) : ui_text_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    // Selected; editing starts when edit_now.
    void on_focus(bool edit_now) override;
    void on_blur() override {
        ui_text_control::on_blur();
        editing = 0;
    }
    bool holds_focus() override { return editing != 0; }
    bool can_focus() const override { return is_visible() && is_enabled(); }
    bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 32; }
    ui_control* query(uint32_t q) override { return q == ui_q_edit_box ? this : ui_text_control::query(q); }
    void set_caption(const choose_value& c) override;

    // One key into the text (shift: bit 0 of mods).
    void type_key(uint32_t key, uint32_t mods);
    // The text confirmed: "<command> <text>" runs at once when the box names a console command.
    void confirm();
    const char* text() const { return buffer; }
    uint32_t max_chars() const { return max_length < buffer_size - 1 ? max_length : buffer_size - 1; }
    // The text as the last draw showed it.
    const char* shown() const { return shown_; }

    uint32_t normal_color = 0xFFFFFFFFu, selected_color = 0xFFFFFFFFu, disabled_color = 0xFFFFFFFFu;
    float blink_time = 0.0f;
    double last_toggle = 0.0;
    uint32_t length = 0;
    float input_delay = 0.0f;
    str_shared text_name;
    char buffer[buffer_size] = {};
    uint32_t max_length = 0;
    uint8_t password = 0, cursor_visible = 0, editing = 0, numeric = 0;

  private:
    // Buffer and length from the caption's name.
    void take_caption();
    // The buffer as the caption (a kind-4 reference), copied back into the buffer.
    void commit_buffer();
    char shown_[buffer_size + 8] = {};
};

// The characters of the keys, plain and with shift; 0 for a key without one.
char edit_box_key_char(uint32_t key, bool shift);
