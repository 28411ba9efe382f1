// Controls that show the game's numbers. The statistics table lists a multiplayer round's summary
// in three blocks of "header value" lines (nothing outside multiplayer); the ammunition label
// shows an ammunition type's icon and places the count the game publishes beside it; the shop
// entry carries a weapon's shop data and shows its frame, hint and cost; the rank icon shows a
// player's rank picture, dimmed while not selected, in multiplayer only.
#pragma once

#include "ui/controls/ui_bar.h"
#include "ui/controls/ui_sprite.h"
#include "ui/controls/ui_text_box.h"
#include "ui/controls/ui_text_control.h"

class ui_mp_statistics final : public ui_control {
  public:
    static constexpr uint32_t header_count = 19, value_count = 15;
    static const char* const header_keys[header_count];

    explicit ui_mp_statistics(ui_container* owner = nullptr) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    void on_menu_event(uint32_t code) override { (void)code; }
    void draw(float fade) override;
    uint8_t type_id() const override { return 38; }

    float header_indent = 0.0f, info_indent = 0.0f, header_info_indent = 0.0f, info_info_indent = 0.0f,
          info_header_indent = 0.0f;
    ui_text_control header_label, info_label;
    choose_value headers[header_count];
    choose_value values[value_count];

  private:
    void draw_header(uint32_t h, float y);
    void draw_pair(uint32_t h, uint32_t v, float y);
};

class ui_ammo_label final : public ui_control {
  public:
    static constexpr uint32_t no_property = 0xFFFFFFFFu;

    explicit ui_ammo_label(ui_container* owner = nullptr) : ui_control(owner) {}

    void set_position(const vec2f& p) override;
    void set_position_xy(float x, float y) override { set_position(vec2f{x, y}); }
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 23; }

    uint32_t ammo_prop = no_property, ammo_type = 0;
    ui_sprite icon;
    ui_text_control label;
    uint32_t count = 0;
};

class ui_shop_item final : public ui_control {
  public:
    explicit ui_shop_item(ui_container* owner = nullptr) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 27; }
    virtual bool shop_query() { return false; }
    virtual void shop_touch() {}

    uint32_t weapon_id = 0, unlock_rank = 0, cost = 0;
    ui_box frame;
    ui_text_box hint;
    uint8_t wpn_subclass = 0;
    ui_ammo_label cost_desc;
};

class ui_rank_icon final : public ui_control {
  public:
    explicit ui_rank_icon(ui_container* owner = nullptr) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    void draw(float fade) override;
    uint8_t type_id() const override { return 24; }
    // The player's rank number, name and picture, in multiplayer.
    virtual bool update_for(uint32_t player);

    ui_sprite icon;
    ui_text_control rank_label, person_label;
    uint32_t icon_color = 0;
    uint8_t always_selected = 0, icon_selected = 0;
};
