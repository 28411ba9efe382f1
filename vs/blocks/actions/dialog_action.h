// "actions/action_dialog": a yes-or-no question in the level's dialog box. Its inputs act at the
// start of the next game frame: "activate" shows the dialog "dialog_id" with its confirm and
// cancel texts, "activate_no_choice" the form without a choice, "deactivate" closes it. The box
// answers through the block: "yes" on confirm, "no" on cancel, "finish" when the dialog closes.
//
// The dialog box lives above this module: the game installs vs_dialog_box. Game thread only.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

// What the dialog box tells the block whose dialog it shows.
class vs_dialog_listener {
  public:
    virtual void on_confirm() = 0;
    virtual void on_cancel() = 0;
    virtual void on_closed() = 0;

  protected:
    ~vs_dialog_listener() = default;
};

class vs_dialog_box {
  public:
    struct form {
        str_shared dialog_id, confirm, cancel;
        bool escape_use = false, show_gold = false, ignore_input = false, no_choice = false;
    };
    // Shows the form over any dialog shown before (whose listener hears it close) and takes the
    // listener.
    virtual void show(const form& f, vs_dialog_listener* listener) = 0;
    // Closes the dialog when the listener is the one it holds.
    virtual void close(vs_dialog_listener* listener) = 0;

  protected:
    ~vs_dialog_box() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_dialog_box(vs_dialog_box* box);
vs_dialog_box* vs_get_dialog_box();

class action_dialog final : public base_action, public vs_dialog_listener {
  public:
    static constexpr uint8_t flag_esc_use = 1, flag_esc_use_activate = 2, flag_show_gold = 4,
                             flag_dont_get_input = 8;
    action_dialog();
    // Withdraws its queued steps and lets go of the box.
    ~action_dialog() override;
    void on_activate() override;
    void on_deactivate() override;
    void activate_no_choice();
    void queue_no_choice();
    // Unlinking closes the dialog it shows.
    void stop() override;
    void on_confirm() override { yes.signal(); }
    void on_cancel() override { no.signal(); }
    void on_closed() override {
        if (!dying_) finish_once();
    }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_dialog& o);
    template <class F> void fields(F& f) {
        f.prop("dialog_id", dialog_id);
        f.prop("confirm_string", confirm, io_choice_text);
        f.prop("cancel_string", cancel, io_choice_text);
        f.prop("flags0", flags, io_flags);
        f.pin(yes);
        f.pin(no);
    }

    str_shared dialog_id{"default_icons"};
    str_shared confirm, cancel;
    uint8_t flags = flag_esc_use;
    pin_output yes, no;
    delegate no_choice_input;

  private:
    // A block going away closes its dialog without firing into the script.
    bool dying_ = false;
    static block_fields_detail::masked_bits8_io io_flags(uint8_t& v) { return io_masked_bits8(v, 15); }
};
