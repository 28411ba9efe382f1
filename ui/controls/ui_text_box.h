// Text boxes: a localised text laid out into the control's rectangle with its own font and the
// UI's two symbol fonts, over a dark frame when asked. The scroll text shows one window of whole
// lines of the runs it holds; the paged text shows one page and tells its "number_hint" sibling
// "page / pages" and its "next_hint" sibling whether there are more; the random text shows, at
// each activation, the next of the texts "<prefix>_<n>" in a shuffled order of 1..range.
#pragma once

#include "core/containers/u_vector.h"
#include "ui/controls/ui_control.h"
#include "ui/text/text_layout.h"

class ui_text_box : public ui_control {
  public:
    static constexpr uint32_t frame_color = 0xEE000000u;

    ui_text_box() = default;
    explicit ui_text_box(ui_container* owner) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_ready() override {
        ui_font* f = main_font();
        return f && f->is_ready();
    }
    void prefetch() override {
        if (ui_font* f = main_font()) f->prefetch();
    }
    void draw(float fade) override;
    uint8_t type_id() const override { return 9; }
    ui_control* query(uint32_t q) override { return q == ui_q_text_box ? this : ui_control::query(q); }

    virtual void draw_frame();
    virtual void set_text_name(const str_shared& key);
    virtual void set_text(const choose_value& t);

    // The control's rectangle in normalised device space.
    vec4f ndc_rect() const;
    // The three fonts set up for a draw at the fade (main, symbols, menu; any may be null).
    void setup_fonts(float fade, ui_font* (&fonts)[3], bool main_only);
    ui_font* main_font() const { return ui_control_env_current().font(font_name); }
    // Draws the runs with the font each was measured with.
    static void draw_runs(const text_layout& runs, ui_font* const (&fonts)[3]);

    str_shared caption_name, loaded_caption;
    choose_value text;
    str_shared font_name{"regular"};
    uint32_t font_color = 0xFFFFFFFFu, sym_color = 0xFFFFFFFFu, symt_color = 0xFFFFFFFFu;
    float font_size = 0.0f, sym_size = 0.0f, symt_size = 0.0f;
    uint8_t line_spacing = 0;
    uint8_t frame = 0;
    text_layout layout;
};

class ui_scroll_text final : public ui_text_box {
  public:
    explicit ui_scroll_text(ui_container* owner = nullptr) : ui_text_box(owner) {}

    bool update() override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 44; }
    ui_control* query(uint32_t q) override { return q == ui_q_scroll_text ? this : ui_text_box::query(q); }
    // A new text is laid out again from its first window.
    void set_text_name(const str_shared& key) override;
    void set_text(const choose_value& t) override;

    uint32_t first_page = 0;
    int32_t scroll_request = 0;
    // The runs shown: those an owner hands over, else the box's own text laid out at the first
    // draw after an activation or a new text.
    text_layout runs;
};

class ui_paged_text final : public ui_text_box {
  public:
    explicit ui_paged_text(ui_container* owner = nullptr) : ui_text_box(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 10; }
    ui_control* query(uint32_t q) override { return q == ui_q_paged_text ? this : ui_text_box::query(q); }
    void set_text_name(const str_shared& key) override {
        ui_text_box::set_text_name(key);
        page = 0;
    }
    void set_text(const choose_value& t) override {
        ui_text_box::set_text(t);
        page = 0;
    }

    uint32_t page = 0, page_breaks = 0;
    str_shared number_hint, next_hint;
};

class ui_random_text final : public ui_text_box {
  public:
    explicit ui_random_text(ui_container* owner = nullptr) : ui_text_box(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    uint8_t type_id() const override { return 14; }
    ui_control* query(uint32_t q) override { return q == ui_q_random_text ? this : ui_text_box::query(q); }

    // 1..range in a shuffled order, from the start.
    void reset_order(const str_shared& prefix, uint8_t range);

    uint8_t range = 0;
    str_shared prefix;
    uint8_t position = 0;
    u_vector<uint8_t> order;
};
