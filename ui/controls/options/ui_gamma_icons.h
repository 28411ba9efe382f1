// ui_gamma_icons: a row of one icon drawn again and again, each copy an opaque grey a fixed step
// brighter than the one before (levels wrap past 255), centred on the control's position: the
// brightness menu's ramp of dark greys.
#pragma once

#include "ui/controls/ui_control.h"
#include "ui/controls/ui_sprite.h"

class ui_gamma_icons final : public ui_control {
  public:
    static constexpr uint32_t max_icons = 256;

    ui_gamma_icons() = default;
    explicit ui_gamma_icons(ui_container* owner) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool is_ready() override { return icon.is_ready(); }
    void draw(float fade) override;
    uint8_t type_id() const override { return 43; }

    ui_sprite icon;
    uint32_t icons_count = 0;
    uint8_t gamma_start = 8, gamma_step = 2;
    float icons_indent = 0.0f;
};
