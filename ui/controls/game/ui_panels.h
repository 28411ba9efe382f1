// Multiplayer panels. The player list is a framed panel carrying the styles of player names and
// states; the labels frame is a framed row of captions, each after the previous one's drawn text
// and its own indent; the chat frame is an edit box under a framed area of the latest chat lines,
// each "name: text" wrapped to the frame. Lines confirmed in the input are kept here under the
// profile's name; sending them is not this control's.
#pragma once

#include "core/containers/u_vector.h"
#include "ui/controls/ui_bar.h"
#include "ui/controls/ui_caption.h"
#include "ui/controls/ui_edit_box.h"

class ui_player_list final : public ui_control {
  public:
    explicit ui_player_list(ui_container* owner = nullptr)
        : ui_control(owner), name_label(owner), state_label(owner), frame(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override {
        if (!ui_control::update()) return false;
        on_menu_event(0);
        return true;
    }
    void draw(float fade) override;
    uint8_t type_id() const override { return 36; }
    ui_control* query(uint32_t q) override { return q == ui_q_player_list ? this : ui_control::query(q); }

    ui_caption name_label, state_label;
    ui_box frame;
    float name_indent_x = 0.0f, names_indent_y = 0.0f, state_indent = 0.0f;
};

class ui_labels_frame final : public ui_control {
  public:
    struct label {
        ui_caption caption;
        float indent = 0.0f;
        uint8_t source = 0;
    };

    explicit ui_labels_frame(ui_container* owner = nullptr) : ui_control(owner), quad_frame(owner) {}
    ~ui_labels_frame() override;

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 35; }
    ui_control* query(uint32_t q) override { return q == ui_q_labels_frame ? this : ui_control::query(q); }

    u_vector<label*> labels;
    ui_box quad_frame;
};

class ui_chat_frame final : public ui_edit_box {
  public:
    struct message {
        str_shared name, text;
        u_vector<str_shared> lines;
        uint32_t line_count = 0;
    };

    explicit ui_chat_frame(ui_container* owner = nullptr)
        : ui_edit_box(owner), chat_frame(owner), text_label(owner) {}
    ~ui_chat_frame() override;

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    void on_menu_event(uint32_t code) override { (void)code; }
    bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 37; }
    ui_control* query(uint32_t q) override { return q == ui_q_chat_frame ? this : ui_edit_box::query(q); }

    void add_message(const char* text);
    // The text's display lines for the frame's width.
    void wrap(const char* text, u_vector<str_shared>& lines);

    ui_box chat_frame;
    ui_caption text_label;
    u_vector<message*> messages;
};
