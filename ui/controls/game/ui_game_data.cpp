#include "ui/controls/game/ui_game_data.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"

#include <cstdio>

namespace {

template <class T> bool data_section(archive_stream& ar, const char* name, T& part) {
    archive_io_section sec = io_section(ar, 0, name);
    if (!sec) return false;
    if (ar.is_writer()) {
        part.save(*sec);
        return true;
    }
    return part.load(*sec);
}

choose_value data_name(const char* text) {
    choose_value c{str_shared(text)};
    c.set_small_field(4);
    return c;
}

choose_value data_number(uint32_t n) {
    choose_value c;
    c.set_small_field(5);
    c.set_large_field(n);
    return c;
}

// The packed ARGB of a "vec4i" colour (red, green, blue, alpha).
uint32_t data_color(const vec4i& v) {
    return (uint32_t(v.w & 0xFF) << 24) | (uint32_t(v.x & 0xFF) << 16) | (uint32_t(v.y & 0xFF) << 8) |
           uint32_t(v.z & 0xFF);
}

} // namespace

// ---- the statistics table ------------------------------------------------------------------------

const char* const ui_mp_statistics::header_keys[header_count] = {
    "round_up_str",   "common_str", "position_str", "score_str",       "kills_str",  "death_str", "ratio_str",
    "best_str",       "weapon_str", "class_str",    "money_str",       "earn_str",   "spent_str", "total_str",
    "team_spent_str", "ywp_str",    "profit_str",   "achievments_str", "unlocks_str"};

bool ui_mp_statistics::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = data_section(ar, "base_header_label", header_label) && ok;
    ok = data_section(ar, "base_info_label", info_label) && ok;
    ok = io(ar, "header_indent", header_indent) && ok;
    ok = io(ar, "info_indent", info_indent) && ok;
    ok = io(ar, "header_info_indent", header_info_indent) && ok;
    ok = io(ar, "info_info_indent", info_info_indent) && ok;
    ok = io(ar, "info_header_indent", info_header_indent) && ok;
    for (uint32_t i = 0; i < header_count; ++i) {
        str_shared key;
        ok = io(ar, header_keys[i], io_tagged(archive_string_kind::choose, key)) && ok;
        headers[i] = choose_value(key);
    }
    return ok && !ar.failed();
}

void ui_mp_statistics::save(archive_stream& ar) const {
    ui_control::save(ar);
    header_label.save(ar);
    info_label.save(ar);
    io(ar, "header_indent", header_indent);
    io(ar, "info_indent", info_indent);
    io(ar, "header_info_indent", header_info_indent);
    io(ar, "info_info_indent", info_info_indent);
    io(ar, "info_header_indent", info_header_indent);
    for (uint32_t i = 0; i < header_count; ++i) {
        str_shared key = headers[i].text;
        io(ar, header_keys[i], io_tagged(archive_string_kind::choose, key));
    }
}

bool ui_mp_statistics::update() {
    const bool active = ui_control::update();
    ui_control_env& env = ui_control_env_current();
    if (!active || !env.multiplayer()) return active;
    char v[32];
    values[0] = data_name("1");
    std::snprintf(v, sizeof v, "%d", int(env.ui_value(42)));
    values[1] = data_name(v);
    values[2] = data_name(v);
    std::snprintf(v, sizeof v, "%d", int(env.ui_value(43)));
    values[3] = data_name(v);
    std::snprintf(v, sizeof v, "%.2f", 1.5333333);
    values[4] = data_name(v);
    values[5] = data_name("AK-74");
    values[6] = data_name("0");
    values[7] = data_name("Vorlan");
    for (uint32_t i = 8; i < value_count; ++i)
        values[i] = data_name("0");
    return active;
}

void ui_mp_statistics::draw_header(uint32_t h, float y) {
    header_label.set_position(vec2f{header_indent, y});
    header_label.set_caption(headers[h]);
    header_label.draw(1.0f);
}

void ui_mp_statistics::draw_pair(uint32_t h, uint32_t v, float y) {
    info_label.set_position(vec2f{info_indent, y});
    info_label.set_caption(headers[h]);
    info_label.draw(1.0f);
    // The value follows its header's drawn text by 4 units.
    const vec2f s = info_label.measure(nullptr);
    const ui_display d = ui_current_display();
    const float w = ui_screen_to_ui_x(s.x, align_screen, d) - ui_screen_to_ui_x(0.0f, align_screen, d);
    info_label.set_position(vec2f{info_indent + w + 4.0f, y});
    info_label.set_caption(values[v]);
    info_label.draw(1.0f);
}

void ui_mp_statistics::draw(float fade) {
    ui_control::draw(fade);
    if (!ui_control_env_current().multiplayer()) return;
    float y = get_position().y;
    draw_header(0, y);
    y += header_info_indent;
    const uint32_t first[][2] = {{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}};
    for (uint32_t i = 0; i < 5; ++i) {
        if (i) y += info_info_indent;
        draw_pair(first[i][0], first[i][1], y);
    }
    y += info_header_indent;
    draw_header(7, y);
    const uint32_t best[][2] = {{8, 5}, {4, 6}, {9, 7}, {4, 8}};
    for (const auto& p : best) {
        y += info_info_indent;
        draw_pair(p[0], p[1], y);
    }
    y += info_header_indent;
    draw_header(10, y);
    const uint32_t money[][2] = {{11, 9}, {12, 10}, {13, 11}, {14, 12}, {15, 13}, {16, 14}};
    for (const auto& p : money) {
        y += info_info_indent;
        draw_pair(p[0], p[1], y);
    }
}

// ---- the ammunition label ------------------------------------------------------------------------

void ui_ammo_label::set_position(const vec2f& p) {
    ui_control::set_position(p);
    const ui_display d = ui_current_display();
    float r[4];
    icon.screen_rect(r);
    const float icon_h = (r[3] - r[1]) / (float(d.height) / 768.0f);
    const vec2f ls = label.size_now();
    float x = 0.0f, y = 0.0f;
    if (label.h_alignment == 0 || label.h_alignment == 2)
        x = p.x;
    else if (label.h_alignment == 1)
        x = p.x + ui_screen_to_ui_x(ls.x, align_screen, d) - ui_screen_to_ui_x(0.0f, align_screen, d);
    if (v_alignment == 0)
        y = p.y;
    else if (v_alignment == 1)
        y = p.y - icon_h;
    else if (v_alignment == 2)
        y = p.y + icon_h * 0.5f;
    icon.set_position(x, y);
    icon.set_v_alignment(0);
}

bool ui_ammo_label::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = io(ar, "ammo_prop", ammo_prop) && ok;
    ok = io(ar, "ammo_type", ammo_type) && ok;
    ok = data_section(ar, "label", label) && ok;
    count = 0;
    return ok && !ar.failed();
}

void ui_ammo_label::save(archive_stream& ar) const {
    ui_control::save(ar);
    io(ar, "ammo_prop", ammo_prop);
    io(ar, "ammo_type", ammo_type);
    data_section(ar, "label", const_cast<ui_text_control&>(label));
}

bool ui_ammo_label::update() {
    if (!ui_control::update()) return false;
    if (const ui_sprite* s = ui_control_env_current().ammo_icon(ammo_type)) icon = *s;
    const vec2f p = get_position();
    icon.wnd_rect[0] = p.x, icon.wnd_rect[1] = p.y, icon.wnd_rect[2] = size.x, icon.wnd_rect[3] = size.y;
    return true;
}

void ui_ammo_label::draw(float fade) {
    ui_control::draw(fade);
    // Without a property the count stays and nothing is asked.
    if (ammo_prop != no_property) count = ui_control_env_current().ui_value(ammo_prop);
    label.set_caption(data_number(count));
    icon.draw(fade);
    float r[4];
    icon.screen_rect(r);
    vec2f at{};
    ui_control::place_beside(r, *this, label, at);
    label.set_position(at);
}

// ---- the shop entry ------------------------------------------------------------------------------

bool ui_shop_item::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = io(ar, "weapon_id", weapon_id) && ok;
    ok = io(ar, "unlock_rank", unlock_rank) && ok;
    ok = io(ar, "cost", cost) && ok;
    ok = io(ar, "wpn_subclass", wpn_subclass) && ok;
    ok = data_section(ar, "frame", frame) && ok;
    ok = data_section(ar, "hint", hint) && ok;
    ok = data_section(ar, "cost_desc", cost_desc) && ok;
    return ok && !ar.failed();
}

void ui_shop_item::save(archive_stream& ar) const {
    ui_control::save(ar);
    io(ar, "weapon_id", weapon_id);
    io(ar, "unlock_rank", unlock_rank);
    io(ar, "cost", cost);
    io(ar, "wpn_subclass", wpn_subclass);
    data_section(ar, "frame", const_cast<ui_box&>(frame));
    data_section(ar, "hint", const_cast<ui_text_box&>(hint));
    data_section(ar, "cost_desc", const_cast<ui_ammo_label&>(cost_desc));
}

bool ui_shop_item::update() {
    if (!ui_control::update()) return false;
    cost_desc.update();
    return true;
}

void ui_shop_item::draw(float fade) {
    ui_control::draw(fade);
    frame.draw(fade);
    hint.draw(fade);
    if (cost_desc.count != 0) cost_desc.draw(fade);
}

// ---- the rank icon -------------------------------------------------------------------------------

bool ui_rank_icon::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    vec4i c{};
    ok = io(ar, "icon_color", c) && ok;
    icon_color = data_color(c);
    bool b = always_selected != 0;
    ok = io(ar, "always_selected", b) && ok;
    always_selected = b ? 1 : 0;
    ok = data_section(ar, "rank_label", rank_label) && ok;
    ok = data_section(ar, "person_label", person_label) && ok;
    return ok && !ar.failed();
}

void ui_rank_icon::save(archive_stream& ar) const {
    ui_control::save(ar);
    const vec4i c{int32_t((icon_color >> 16) & 0xFF), int32_t((icon_color >> 8) & 0xFF),
                  int32_t(icon_color & 0xFF), int32_t(icon_color >> 24)};
    io(ar, "icon_color", c);
    io(ar, "always_selected", always_selected != 0);
    data_section(ar, "rank_label", const_cast<ui_text_control&>(rank_label));
    data_section(ar, "person_label", const_cast<ui_text_control&>(person_label));
}

bool ui_rank_icon::update_for(uint32_t player) {
    if (!ui_control::update()) return false;
    ui_control_env& env = ui_control_env_current();
    if (!env.multiplayer()) return true;
    rank_label.set_caption(data_number(env.player_value(player, 6)));
    person_label.set_caption(choose_value(env.player_name(player)));
    if (const ui_sprite* s = env.rank_icon(player)) icon = *s;
    const vec2f p = get_position();
    icon.wnd_rect[0] = p.x, icon.wnd_rect[1] = p.y, icon.wnd_rect[2] = size.x, icon.wnd_rect[3] = size.y;
    return true;
}

void ui_rank_icon::draw(float fade) {
    if (!ui_control_env_current().multiplayer()) return;
    ui_control::draw(fade);
    const float k = always_selected || icon_selected ? 1.0f : 0.5f;
    icon.color = icon_color;
    icon.draw(fade * k);
    float r[4];
    icon.screen_rect(r);
    vec2f at{};
    ui_control::place_beside(r, *this, rank_label, at);
    rank_label.set_position(at);
    ui_control::place_beside(r, *this, person_label, at);
    person_label.set_position(at);
}
