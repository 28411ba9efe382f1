// ui_move_group: sibling controls bound into one group. Members sit at their offsets from the
// group, may be stacked in tab order, show, hide and layer together, turn with the group's rotation
// and may slide horizontally onto their places when the menu opens. The group draws nothing.
//
// Members join by naming the group ("group_name") at their layout; the member list never holds
// a control twice, and a member's group field always names the group whose list holds it.
#pragma once

#include "core/containers/u_vector.h"
#include "ui/controls/ui_control.h"

class ui_move_group final : public ui_control {
  public:
    ui_move_group() = default;
    explicit ui_move_group(ui_container* owner) : ui_control(owner) {}
    ~ui_move_group() override;
    ui_move_group(const ui_move_group&) = delete;

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    // The slide's tick: the menu calls it at activation and once a frame.
    void on_menu_activate() override { tick(); }
    void set_visible(uint8_t v) override;
    matrix get_transform() override;
    void set_layer(uint8_t l) override;
    uint8_t type_id() const override { return 19; }
    ui_control* query(uint32_t q) override { return q == ui_q_move_group ? this : ui_control::query(q); }

    // Stacks the dialog members of flag 0x40 in tab order, interval apart.
    void auto_layout_members();
    void tick();
    const u_vector<ui_control*>& members() const { return members_; }

    uint8_t particles_select = 0, markers = 0, mover = 0, moving = 0;
    float interval = 0.0f;
    float mover_speed = 0.0f, mover_start = 0.0f;
    double last_tick = 0.0;
    int32_t rotation = 0;
    uint8_t dont_draw_grid = 0, draw_enumeration = 0, auto_layout = 1;
    uint32_t normal_marker_color = 0, selected_marker_color = 0, highlight_marker_color = 0,
             disabled_marker_color = 0, background_color = 0;

  protected:
    void add_member(ui_control* member) override;
    void remove_member(ui_control* member) override;

  private:
    u_vector<ui_control*> members_;
};
