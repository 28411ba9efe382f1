// ui_respawn_price: the multiplayer respawn prompt. It shows its text with the respawn countdown
// and, when a paid respawn is offered, a buy prompt coloured by whether the money covers the price,
// with the currency icon after it. Any key buys: the price leaves the money and the UI manager is
// asked for the respawn. The rules (offer, price, countdown) are the UI manager's.
#pragma once

#include "ui/controls/ui_caption.h"
#include "ui/controls/ui_dialog.h"
#include "ui/controls/game/ui_game_data.h"

class ui_respawn_price final : public ui_dialog {
  public:
    explicit ui_respawn_price(ui_container* owner = nullptr) : ui_dialog(owner), buy_respawn_label(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 33; }
    ui_control* query(uint32_t q) override { return q == ui_q_respawn_price ? this : ui_dialog::query(q); }

    int32_t wait = -1;
    str_shared prefix, suffix, locked;
    ui_caption buy_respawn_label;
    ui_ammo_label ammo_icon;
    uint32_t shown_price = 0;
    uint32_t money_prop = 0, resp_cost_prop = 0, resp_summ_prop = 0;
    str_shared buy_string, buy_string_gp;
    // What the last draw printed as the countdown (empty: none).
    str_shared countdown;
};
