// goods_bars: the ammunition trader's rows of single goods. The fast goods (knives and the other
// quick kinds) and the survival goods (medkits, filters) are each bought one object and sold one
// carried unit at a time; a filter's price follows the time the player can still take of it.
//
// Game thread only, under the HUD's lock like the other rows.
#pragma once

#include <cstdint>

#include "ui/shop/trade_bars.h"

class goods_trader_bar : public slot_bar {
  public:
    bool load(archive_stream& ar) override;
    void update() override;
    void open(weapon_dialog* owner, slot_bar* parent, uint8_t place) override;
    void close() override;
    bool on_key(int32_t action, int32_t key) override;
    void draw() override;
    // Steps wrap around the row's ends.
    void step_selection(bool forward) override;
    void selection_changed() override;

    void buy_selected();
    void sell_selected();
    // The offered object's price: a filter the player has room for only part of costs that part,
    // rounded up; with extra more of it counted as carried.
    uint32_t item_price(uint32_t index, uint32_t extra);
    // 1 the inventory takes none, 2 the money is short of the class price, else 0.
    void refresh_marks();
    // The window's buy and sell hints worded with the selected goods' price and sell value.
    void refresh_costs();

    virtual bool accepts(uint8_t slot_kind) const = 0;
    virtual uint32_t buy_event() const = 0;
    virtual uint32_t sell_event() const = 0;
    virtual uint32_t open_event() const { return 45; }
    virtual uint32_t close_event() const { return 46; }
    // For the log.
    virtual const char* row_name() const = 0;
};

// Slot kinds 0, 3, 9, 13, 14 and 18.
class fast_trader_bar final : public goods_trader_bar {
  public:
    bool accepts(uint8_t slot_kind) const override;
    uint32_t buy_event() const override { return 49; }
    uint32_t sell_event() const override { return 50; }
    const char* row_name() const override { return "fast"; }
    void restore_defaults() override { rebuild_default(*this); }
};

// Slot kinds 7 and 8.
class surv_trader_bar final : public goods_trader_bar {
  public:
    bool accepts(uint8_t slot_kind) const override { return slot_kind == 7 || slot_kind == 8; }
    uint32_t buy_event() const override { return 53; }
    uint32_t sell_event() const override { return 54; }
    uint32_t open_event() const override { return 58; }
    uint32_t close_event() const override { return 59; }
    const char* row_name() const override { return "survival"; }
    void restore_defaults() override { rebuild_default(*this); }
};
