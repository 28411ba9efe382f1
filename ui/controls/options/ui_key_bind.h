// Key controls. The key-bind line shows an action's caption like a button and, at its indent, the
// name of the key bound to the action; activated, it captures the next key and binds it, asking
// first when the key belongs to another action. The bind label only shows the bound key's name.
#pragma once

#include "ui/controls/ui_dialog.h"

class ui_key_bind final : public ui_dialog {
  public:
    ui_key_bind() = default;
    explicit ui_key_bind(ui_container* owner) : ui_dialog(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    void on_blur() override {
        ui_dialog::on_blur();
        capturing = 0;
    }
    bool holds_focus() override { return capturing != 0; }
    bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 8; }
    ui_control* query(uint32_t q) override { return q == ui_q_key_bind ? this : ui_dialog::query(q); }

    // Binds the key to the action, through the message menu when another action has it.
    void assign(uint32_t key);

    float indent = 0.0f;
    str_shared bind;
    uint8_t value_alignment = 0;
    uint8_t capturing = 0;
    // The key a question waits on.
    str_shared pending_key;
    ui_binding* pending_entry = nullptr;
};

class ui_bind final : public ui_text_control {
  public:
    ui_bind() = default;
    explicit ui_bind(ui_container* owner) : ui_text_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_ready() override { return true; }
    bool update() override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 2; }
    ui_control* query(uint32_t q) override { return q == ui_q_bind ? this : ui_text_control::query(q); }

    str_shared bind;
};
