/*
 * Places, shows, layers, turns and slides a list of controls as one. load puts the members at
 * their offsets from the group; update then stacks them if asked and starts the slide, which tick
 * carries on until each visible member has reached its place. The list is shared by all these
 * steps, and its order matters: stacking sorts it, and set_layer numbers the members by it.
 */
#include "ui/controls/ui_move_group.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

#include <algorithm>
#include <cmath>

ui_move_group::~ui_move_group() {
    // The members outlive nothing of ours: they only forget the group.
    for (ui_control* m : members_)
        m->group = nullptr;
    members_.free();
}

// A repeated add is ignored. The member's own group field isn't written here or in remove_member;
// in this class only the destructor touches it.
void ui_move_group::add_member(ui_control* member) {
    for (ui_control* m : members_)
        if (m == member) return;
    members_.push_back(member);
}

void ui_move_group::remove_member(ui_control* member) {
    for (uint32_t i = 0; i < members_.size(); ++i) {
        if (members_[i] != member) continue;
        // The last member fills the gap, so removal doesn't keep the list's order;
        // auto_layout_members sorts again before it stacks.
        members_[i] = members_[members_.size() - 1];
        members_.pop_back();
        return;
    }
}

namespace {

// Passes a byte flag through the archive as a bool, so the flag ends up as 0 or 1.
bool io_flag(archive_stream& ar, const char* key, uint8_t& v) {
    bool b = v != 0;
    const bool ok = io(ar, key, b);
    v = b ? 1 : 0;
    return ok;
}

} // namespace

bool ui_move_group::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    // The read stands before "&& ok" in each line, so one failed field doesn't keep the later ones
    // from being read.
    ok = io_flag(ar, "particles_select", particles_select) && ok;
    ok = io_flag(ar, "markers", markers) && ok;
    ok = io_flag(ar, "mover", mover) && ok;
    ok = io(ar, "interval", interval) && ok;
    ok = io_flag(ar, "auto_layout", auto_layout) && ok;
    ok = io(ar, "rotation", rotation) && ok;
    ok = io(ar, "mover_speed", mover_speed) && ok;
    ok = io(ar, "mover_start", mover_start) && ok;
    ok = io(ar, "disabled_marker_color", io_color(disabled_marker_color)) && ok;
    ok = io(ar, "normal_marker_color", io_color(normal_marker_color)) && ok;
    ok = io(ar, "selected_marker_color", io_color(selected_marker_color)) && ok;
    ok = io(ar, "highlight_marker_color", io_color(highlight_marker_color)) && ok;
    ok = io(ar, "background_color", io_color(background_color)) && ok;
    ok = io_flag(ar, "dont_draw_grid", dont_draw_grid) && ok;
    ok = io_flag(ar, "draw_enumeration", draw_enumeration) && ok;
    // The members' highlight bar is drawn in the group's background colour.
    highlight_color = background_color;
    moving = 0;
    const vec2f p = get_position();
    for (ui_control* m : members_) {
        const vec2f l = m->get_local_position();
        m->set_position(vec2f{l.x + p.x, l.y + p.y});
    }
    return ok && !ar.failed();
}

void ui_move_group::save(archive_stream& ar) const {
    ui_control::save(ar);
    io(ar, "particles_select", particles_select != 0);
    io(ar, "markers", markers != 0);
    io(ar, "mover", mover != 0);
    io(ar, "interval", interval);
    io(ar, "auto_layout", auto_layout != 0);
    io(ar, "rotation", rotation);
    io(ar, "mover_speed", mover_speed);
    io(ar, "mover_start", mover_start);
    // Copies for io_color to work on, since save is const. They follow the order of the keys
    // below, not that of the declarations.
    uint32_t c[5] = {disabled_marker_color, normal_marker_color, selected_marker_color,
                     highlight_marker_color, background_color};
    io(ar, "disabled_marker_color", io_color(c[0]));
    io(ar, "normal_marker_color", io_color(c[1]));
    io(ar, "selected_marker_color", io_color(c[2]));
    io(ar, "highlight_marker_color", io_color(c[3]));
    io(ar, "background_color", io_color(c[4]));
    io(ar, "dont_draw_grid", dont_draw_grid != 0);
    io(ar, "draw_enumeration", draw_enumeration != 0);
}

bool ui_move_group::update() {
    if (!ui_control::update()) return false;
    if (members_.size() == 0) return true;
    if (auto_layout) auto_layout_members();
    if (mover) {
        moving = 1;
        // The first step of the slide is measured from this moment; an old time here would make
        // the members jump.
        last_tick = ui_control_env_current().real_seconds();
    }
    return true;
}

void ui_move_group::auto_layout_members() {
    if (!is_visible()) return;
    // Sorts the member list itself. Being stable, the sort leaves members of equal tab_index in
    // their present order.
    std::stable_sort(members_.begin(), members_.end(),
                     [](const ui_control* a, const ui_control* b) { return a->tab_index < b->tab_index; });
    const vec2f p = get_position();
    float y = p.y;
    for (ui_control* m : members_) {
        if (!m->query(ui_q_dialog) || !m->is_visible() || !m->has_flag(0x40)) continue;
        const float h = m->layout_extent();
        // Each member is set at the far end of its own extent. With the group at y 100, extents of
        // 20 and an interval of 5, the members land at 120 and 145; those skipped above take up no
        // room.
        m->set_position(vec2f{p.x, y + h});
        y += h + interval;
    }
}

void ui_move_group::tick() {
    if (!mover || !moving) return;
    const double now = ui_control_env_current().real_seconds();
    // The times are subtracted as doubles and only the small difference is narrowed to float,
    // which keeps short frames exact.
    const float step = float(now - last_tick) * mover_speed;
    last_tick = now;
    const float gx = get_position().x;
    bool still = false;
    for (ui_control* m : members_) {
        if (!m->is_visible()) continue;
        const vec2f at = m->get_position();
        float x = at.x + step;
        const float target = m->get_local_position().x + gx;
        // The sign of mover_speed gives the direction. At speed 200 a frame of 0.05 s moves 10
        // units: from 295 towards 300 the member gets to 305 and is held at 300. One that has
        // already arrived is pushed past and held again, so it stands still while others catch up.
        const bool arrived = mover_speed > 0.0f ? x > target : x < target;
        if (arrived)
            x = target;
        else
            still = true;
        m->set_position(vec2f{x, at.y});
    }
    if (!still) {
        moving = 0;
        last_tick = 0.0;
        log_printf("Move group control [%d] is finished", int(tab_index));
    }
}

void ui_move_group::set_visible(uint8_t v) {
    visible = v;
    for (ui_control* m : members_)
        m->set_visible(v);
}

void ui_move_group::set_layer(uint8_t l) {
    layer = l;
    // Member i gets layer l + i: a group at 10 with three members gives 10, 11 and 12. The sum is
    // cut to 8 bits, so it wraps past 255.
    for (uint32_t i = 0; i < members_.size(); ++i)
        members_[i]->set_layer(uint8_t(l + i));
}

matrix ui_move_group::get_transform() {
    const float a = float(rotation) * 3.14159265358979f / 180.0f, c = std::cos(a), s = std::sin(a);
    const vec2f p = get_position();
    matrix local = matrix::identity();
    local[0][0] = c, local[0][1] = s;
    local[1][0] = -s, local[1][1] = c;
    // This translation keeps the group's position fixed under the turn. At 90 degrees and position
    // (100, 50) it is (150, -50), and the point (100, 50) maps to (-50 + 150, 100 - 50), which is
    // itself.
    local[3][0] = p.x - p.x * c + p.y * s;
    local[3][1] = p.y - p.x * s - p.y * c;
    const matrix up = ui_control::get_transform();
    matrix out;
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            out[r][k] = local[r][0] * up[0][k] + local[r][1] * up[1][k] + local[r][2] * up[2][k] +
                        local[r][3] * up[3][k];
    return out;
}
