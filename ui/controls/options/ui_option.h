// Option controls: buttons bound by name to an item of the options menu. They show the item's
// value, step it with keys, pointer and pad, have the item apply it, click and call the menu
// handler "on_value_changed". The arrow selector steps with a left and a right arrow, the value
// selector also shows the value's text between them, the check box shows one of two pictures.
//
// A control whose option name the options menu lacks (or that was unusable when loaded) has no
// option: it draws its caption alone and uses no key.
#pragma once

#include "ui/controls/ui_dialog.h"
#include "ui/controls/ui_icon.h"

// An item of the options menu as its controls see it. Next and previous wrap around.
class ui_option_item {
  public:
    // True when the item takes the input itself.
    virtual bool offer_input(uint32_t action, uint32_t key) { return (void)action, (void)key, false; }
    virtual void apply() = 0;
    // Starts an edit: remembers the value, clears the pending mark.
    virtual void refresh() = 0;
    virtual void revert() = 0;
    virtual uint8_t value_count() = 0;
    virtual uint8_t current_index() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void set_index(uint8_t index) = 0;
    virtual choose_value value_text() = 0;
    // The value as plain text (a slider's number), for captions that print it.
    virtual str_shared value_string() { return str_shared(""); }
    virtual bool pending() = 0;
    // What applying asks for afterwards (a restart, a reload of the video mode).
    virtual bool follow_up(uint32_t which) { return (void)which, false; }

  protected:
    ~ui_option_item() = default;
};

class ui_option_control : public ui_dialog {
  public:
    ui_option_control() = default;
    explicit ui_option_control(ui_container* owner) : ui_dialog(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    ui_control* query(uint32_t q) override { return q == ui_q_option_control ? this : ui_dialog::query(q); }

    virtual void refresh_option() {
        if (option) option->refresh();
    }
    // The options menu accepts: whether applying asks for a follow-up.
    virtual bool commit();
    virtual void revert() {
        if (option) option->revert();
    }
    virtual void fire_value_changed();
    virtual void refresh_caption() {}
    virtual void play_change_sound() {
        if (option && option->value_count() >= 2) play_click_sound();
    }

    str_shared option_name, on_value_changed;
    ui_option_item* option = nullptr;
};

class ui_option_selector : public ui_option_control {
  public:
    explicit ui_option_selector(ui_container* owner = nullptr)
        : ui_option_control(owner), left_arrow(owner), right_arrow(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_ready() override {
        return left_arrow.is_ready() && right_arrow.is_ready() && ui_dialog::is_ready();
    }
    void prefetch() override;
    bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    bool on_mouse(const vec4f& values) override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 18; }
    ui_control* query(uint32_t q) override {
        return q == ui_q_option_selector ? this : ui_option_control::query(q);
    }

    // The arrows' places from the control's (x + indent, and indent + width for the right one's end).
    void place_arrows();

    ui_icon left_arrow, right_arrow;
    ui_icon* hovered = nullptr;
    float indent = 0.0f, width = 100.0f;
    uint32_t unsel_arrow_color = 0xFFFFFFFFu, sel_arrow_color = 0xFFFFFFFFu;
};

class ui_value_selector final : public ui_option_selector {
  public:
    explicit ui_value_selector(ui_container* owner = nullptr) : ui_option_selector(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 5; }
    ui_control* query(uint32_t q) override {
        return q == ui_q_value_selector ? this : ui_option_selector::query(q);
    }

    uint8_t encoded_value = 0;
};

class ui_check_box final : public ui_option_control {
  public:
    explicit ui_check_box(ui_container* owner = nullptr)
        : ui_option_control(owner), checked_item(owner), unchecked_item(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_ready() override {
        return checked_item.is_ready() && unchecked_item.is_ready() && ui_dialog::is_ready();
    }
    bool is_pointer_over() override;
    bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 4; }
    ui_control* query(uint32_t q) override {
        return q == ui_q_check_box ? this : ui_option_control::query(q);
    }

    ui_icon& shown_item() { return checked ? checked_item : unchecked_item; }

    ui_icon checked_item, unchecked_item;
    uint8_t checked = 0;
    float indent = 200.0f;
    // The caption as the last draw laid it out.
    text_layout caption_runs;
};

// An embedded icon's section: read by (or written from) the icon.
bool ui_icon_section(archive_stream& ar, const char* name, ui_icon& icon);
