// confirm_dialog: the box in which a weapon bar asks the player to confirm a deal. Its message is
// a string-table template with the deal's names and amounts put in for their tags, and a line
// about the trade-in value added when the deal pays or costs a difference; the player's answer
// is 1 (confirm) or 2 (cancel), told to the bar.
//
// Game thread only.
#pragma once

#include <cstdint>
#include <string>

class archive_stream;

#include "core/strings/str_shared.h"
#include "ui/controls/ui_caption.h"
#include "ui/controls/ui_sprite.h"
#include "ui/text/text_ref.h"

// The bar that asked.
class bar_dialog_listener {
  public:
    virtual void on_dialog_result(uint32_t answer) = 0;

  protected:
    ~bar_dialog_listener() = default;
};

struct confirm_dialog {
    // 0 two buttons; 1 one button, every answer a cancel; 2 one button, every answer a confirm.
    uint8_t flags = 0;
    str_shared format_string, trade_in, trade_in_plus;
    bool confirm_highlighted = false, cancel_highlighted = false;
    bar_dialog_listener* listener = nullptr;
    std::string message;
    ui_caption confirm_button, cancel_button, caption;
    ui_sprite background;

    // The buttons, caption and background, the three text keys and the flags, in that order.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    // The texts cut where the dialog's buffers end: the template at 1023 characters, the names at
    // 127 and the old attachment's name at 63.
    static std::string compose(const std::string& format, const std::string& trade_in_text,
                               const std::string& trade_in_plus_text, int32_t amount,
                               const std::string& current_name, const std::string& other_name,
                               uint32_t base_amount, const std::string& old_name);
    // Resolves the keys and names and composes the message; the listener gets the answer.
    void show(int32_t amount, const text_ref& current_name, const text_ref& other_name, uint32_t base_amount,
              const text_ref& old_name, bar_dialog_listener* l);
    // The answer to a key: 0 none, 1 confirm, 2 cancel.
    uint32_t answer_of_key(uint32_t key) const;
    // The background, the message in the caption and the buttons (one with flags 1 or 2).
    void draw();
    // Tells the listener the key's answer; false when the key answers nothing.
    bool on_key(uint32_t key);
};
