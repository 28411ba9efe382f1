// Progress selectors: an arrow selector whose value shows as a row of segments (or a filled bar,
// style bit 2) between its arrows, one filled segment per step of the option's index. Keys and the
// stick step with a 200 ms repeat; a click or a drag (button bit 0x10) on the span picks a value.
// The captioned form shows "name(value)" as its caption after activation and every change.
#pragma once

#include "ui/controls/options/ui_option.h"

class ui_progress_selector : public ui_option_selector {
  public:
    static constexpr uint32_t style_bar = 0x2, style_bare_bar = 0x1;
    static constexpr uint32_t repeat_ms = 200;

    explicit ui_progress_selector(ui_container* owner = nullptr)
        : ui_option_selector(owner), segment(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    bool on_key_repeat(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    // values: pointer x, y, the button state.
    bool on_mouse(const vec4f& values) override;
    bool on_stick(const vec4f& axes) override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 6; }
    ui_control* query(uint32_t q) override {
        return q == ui_q_progress_selector ? this : ui_option_selector::query(q);
    }

    // The value under the pointer; true whenever the pointer was asked.
    bool set_from_pointer();

    ui_icon segment;
    uint32_t progress_height = 20;
    uint32_t last_input_ms = 0;
    uint8_t pointer_over = 0;

  private:
    void draw_segments(float fade, uint32_t colour);
    void draw_bar(float fade, uint32_t colour);
};

class ui_captioned_progress final : public ui_progress_selector {
  public:
    explicit ui_captioned_progress(ui_container* owner = nullptr) : ui_progress_selector(owner) {}

    bool update() override;
    void refresh_caption() override;
    uint8_t type_id() const override { return 39; }
};
