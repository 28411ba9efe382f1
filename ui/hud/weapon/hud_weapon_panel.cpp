/*
 * Runs the HUD's weapon display: three active boxes that fade in and out on their own clocks, and
 * the selection screen with its ribbons, info table and quick switcher. load reads the layout and
 * resets the run-time state; save writes the same keys back. show_box starts a box's clock and
 * refresh fills in what it shows, then draw_boxes derives the opacity from that clock and retires
 * boxes that are over. open_screen and close_screen set a direction, advance_slide moves the
 * slide, and draw_selection places its parts by it. The sub-panels point back at the panel that
 * owns them.
 */
#include "ui/hud/weapon/hud_weapon_panel.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "game/session/color_anim.h"
#include "ui/controls/ui_space.h"
#include "ui/hud/hud_block_io.h"
#include "ui/hud/combat/hud_crosshair.h"
#include "ui/hud/hud_element.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using hud_io::anim_of;
using hud_io::read_sound;
using hud_io::read_sprite;
using hud_io::write_sound;
using hud_io::write_sprite;
using hud_io::write_value;

namespace {

// Serves both directions: a writing archive gets the four channel numbers of out, a reading one
// fills out from them. A failed read still overwrites out, so the result must be checked.
bool read_color(archive_stream& ar, const char* name, uint32_t& out) {
    if (ar.is_writer()) {
        int32_t c[4];
        hud_unpack_color(out, c);
        return io(ar, name, vec4i{c[0], c[1], c[2], c[3]});
    }
    vec4i v{};
    const bool ok = io(ar, name, v);
    const int32_t c[4] = {v.x, v.y, v.z, v.w};
    out = hud_pack_color(c);
    return ok;
}

// argb comes by value, so const save methods can go through read_color, which wants a variable it
// may change.
void write_color(archive_stream& ar, const char* name, uint32_t argb) {
    read_color(ar, name, argb);
}

// Names compare with A to Z folded, as the key table's do.
bool same_name(const char* a, const char* b) {
    // Both strings move together, so the end of one against a letter of the other counts as a
    // difference: "reg" doesn't match "regular".
    for (;; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

} // namespace

uint32_t hud_panel_world::font_index(const str_shared& name) {
    return hud_font_of_name(name);
}

shader_instance* hud_panel_world::request_shader(const char* shader, const char* textures,
                                                 const char* debug_name) {
    (void)debug_name;
    char definition[256];
    // A null texture name becomes an empty one. snprintf cuts a definition that passes the 256
    // bytes and still ends it with a zero.
    std::snprintf(definition, sizeof definition, "t_base=%s", textures ? textures : "");
    return ui_renderer_current().material(str_shared(shader), str_shared(textures ? textures : ""),
                                          definition);
}

uint32_t hud_font_of_name(const str_shared& name) {
    // 0 is a real font index, so having no font needs its own mark. Any name but the two below
    // gives that mark, and the draws then leave out their texts.
    if (name.empty()) return hud_no_font;
    if (same_name(name.c_str(), "regular")) return 0;
    if (same_name(name.c_str(), "menu")) return 2;
    return hud_no_font;
}

// 0 stands for no key: a null, empty or unknown name gives it. The table ends at an entry without
// a name, and the first match counts.
uint32_t hud_key_code_of(const char* name) {
    if (!name || !*name) return 0;
    for (const input_name* r = input_key_names; r->name; ++r)
        if (same_name(r->name, name)) return r->id;
    return 0;
}

// ---- shared times ---------------------------------------------------------------------------

bool hud_action_show_times::load(archive_stream& ar) {
    // The pattern of the loads below: the read stands left of && so that it runs even when an
    // earlier one has failed, and one bad key doesn't keep the rest from being read.
    bool ok = io(ar, "action_show_time", action_show_time);
    ok = io(ar, "special_action_show_time", special_action_show_time) && ok;
    ok = io(ar, "action_show_fade", action_show_fade) && ok;
    return ok;
}

void hud_action_show_times::save(archive_stream& ar) const {
    write_value(ar, "action_show_time", action_show_time);
    write_value(ar, "special_action_show_time", special_action_show_time);
    write_value(ar, "action_show_fade", action_show_fade);
}

// ---- weapon ribbon --------------------------------------------------------------------------

bool weapon_ribbon_slot::load(archive_stream& ar) {
    // These three are all that a slot stores. Its marks, scales and change time come from the
    // ribbon that loads it.
    bool ok = io(ar, "slot_id", slot_id);
    ok = io(ar, "slot_idx", slot_idx) && ok;
    ok = io(ar, "wpn_area", wpn_area) && ok;
    return ok;
}

void weapon_ribbon_slot::save(archive_stream& ar) const {
    write_value(ar, "slot_id", slot_id);
    write_value(ar, "slot_idx", slot_idx);
    write_value(ar, "wpn_area", wpn_area);
}

// The single values come before the slots because a slot takes a copy of the ribbon's marks,
// scales and change time. A false result can leave values read so far in place.
bool hud_weapon_ribbon::load(archive_stream& ar) {
    bool ok = io(ar, "base_position", base_position);
    ok = io(ar, "slot_size", slot_size) && ok;
    ok = io(ar, "min_alpha_mark", min_alpha_mark) && ok;
    ok = io(ar, "max_alpha_mark", max_alpha_mark) && ok;
    ok = io(ar, "min_slot_scale", min_slot_scale) && ok;
    ok = io(ar, "max_slot_scale", max_slot_scale) && ok;
    ok = io(ar, "slots_space", slots_space) && ok;
    ok = io(ar, "change_time", change_time) && ok;
    ok = io(ar, "ammo_loaded_off", ammo_loaded_off) && ok;
    ok = io(ar, "font_size", font_size) && ok;
    ok = io(ar, "change_ctrl_delay", change_ctrl_delay) && ok;
    ok = read_sprite(ar, "stick_icon", stick_icon) && ok;
    ok = read_sprite(ar, "stick_icon_ps", stick_icon_ps) && ok;
    ok = read_sprite(ar, "stick_icon_right", stick_icon_right) && ok;
    ok = read_sprite(ar, "stick_icon_ps_right", stick_icon_ps_right) && ok;
    ok = read_sprite(ar, "selector", selector) && ok;
    ok = io(ar, "selector_offset", selector_offset) && ok;
    ok = io(ar, "base_ctrl_pos", base_ctrl_pos) && ok;
    ok = read_sound(ar, "sound", sound) && ok;
    if (!ok) return false;
    uint32_t count = 0;
    uint32_t read = 0;
    const bool arr = io_array(ar, 0, "slots", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (i == 0) {
            // The ribbon has room for three: a new slot starts cleared, a surplus one goes.
            const uint32_t kept = count < max_slots ? count : max_slots;
            // Runs with the first record, once the count is known. Slots already in use aren't
            // cleared here; their stored and copied fields are overwritten as the records come. Of
            // five records, 0 to 2 land in slots.
            for (uint32_t k = slot_count; k < kept; ++k)
                slots[k] = weapon_ribbon_slot{};
            slot_count = uint16_t(kept);
        }
        // The records past the room are read so that the array is consumed whole, and dropped.
        weapon_ribbon_slot scratch;
        weapon_ribbon_slot& s = i < max_slots ? slots[i] : scratch;
        if (!s.load(rec)) return false;
        s.min_alpha_mark = min_alpha_mark, s.max_alpha_mark = max_alpha_mark;
        s.min_slot_scale = min_slot_scale, s.max_slot_scale = max_slot_scale;
        s.change_time = change_time;
        s.ammo_loaded_off = ammo_loaded_off;
        // A loaded slot starts unlit and small; update then lights the one for the held weapon.
        s.alpha = min_alpha_mark;
        s.scale = min_slot_scale;
        ++read;
        return true;
    });
    if (!arr) return false;
    // Without records the lambda above doesn't run, so the old count has to be cleared here.
    if (count == 0) slot_count = 0;
    if (count > max_slots) log_printf("! [hud] settings: %u weapon ribbon slots, 3 kept", count);
    (void)read;
    // An index or step time from before the load means nothing for the new slots.
    selected = -1;
    selected_copy = -1;
    cycle_time = 0;
    selected_at = 0;
    return true;
}

void hud_weapon_ribbon::save(archive_stream& ar) const {
    write_value(ar, "base_position", base_position);
    write_value(ar, "slot_size", slot_size);
    write_value(ar, "min_alpha_mark", min_alpha_mark);
    write_value(ar, "max_alpha_mark", max_alpha_mark);
    write_value(ar, "min_slot_scale", min_slot_scale);
    write_value(ar, "max_slot_scale", max_slot_scale);
    write_value(ar, "slots_space", slots_space);
    write_value(ar, "change_time", change_time);
    write_value(ar, "ammo_loaded_off", ammo_loaded_off);
    write_value(ar, "font_size", font_size);
    write_value(ar, "change_ctrl_delay", change_ctrl_delay);
    write_sprite(ar, "stick_icon", stick_icon);
    write_sprite(ar, "stick_icon_ps", stick_icon_ps);
    write_sprite(ar, "stick_icon_right", stick_icon_right);
    write_sprite(ar, "stick_icon_ps_right", stick_icon_ps_right);
    write_sprite(ar, "selector", selector);
    write_value(ar, "selector_offset", selector_offset);
    write_value(ar, "base_ctrl_pos", base_ctrl_pos);
    write_sound(ar, "sound", sound);
    uint32_t count = slot_count;
    // Slots go out in their present order, which is by slot_idx once update has run. The order in
    // the file doesn't matter for display, because update sorts again.
    io_array(ar, 0, "slots", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        slots[i].save(rec);
        return true;
    });
}

// ---- ammunition ribbon ----------------------------------------------------------------------

hud_ammo_ribbon& hud_ammo_ribbon::operator=(const hud_ammo_ribbon& o) {
    // The slots below are assigned from o's range, so self-assignment has to leave before the
    // vector would be filled from its own storage.
    if (this == &o) return *this;
    static_cast<hud_action_show_times&>(*this) = o;
    // This is o's owner for the moment; the panel's own assignment points it at the new panel
    // afterwards.
    owner = o.owner;
    frame = o.frame;
    slot_size = o.slot_size, slot_base = o.slot_base;
    slot_indent = o.slot_indent;
    select_speed = o.select_speed;
    font_size = o.font_size;
    font_position = o.font_position;
    font_color = o.font_color;
    icon_offset = o.icon_offset;
    selected_color = o.selected_color, unselected_color = o.unselected_color;
    action_back_color = o.action_back_color;
    gold_indent = o.gold_indent;
    action_reload = o.action_reload, action_reload_cont = o.action_reload_cont;
    ammo_slots.assign(o.ammo_slots.begin(), o.ammo_slots.end());
    hold = o.hold, action_started = o.action_started, action_flags = o.action_flags;
    reload_hint = o.reload_hint;
    return *this;
}

bool hud_ammo_ribbon::resize(uint32_t n) {
    // A count above the limit is refused before the vector is touched, so the slots stay as they
    // were.
    if (n > hud_array_limit) return false;
    return ammo_slots.resize(n);
}

// Reads the single values, then the slots, then clears the hold and reload state. The vector is
// sized once, with record 0, and the records are written in place.
bool hud_ammo_ribbon::load(archive_stream& ar) {
    bool ok = hud_action_show_times::load(ar);
    ok = read_sprite(ar, "frame", frame) && ok;
    ok = io(ar, "slot_size", slot_size) && ok;
    ok = io(ar, "slot_base", slot_base) && ok;
    ok = io(ar, "slot_indent", slot_indent) && ok;
    ok = io(ar, "select_speed", select_speed) && ok;
    ok = io(ar, "font_size", font_size) && ok;
    ok = io(ar, "font_position", font_position) && ok;
    ok = read_color(ar, "font_color", font_color) && ok;
    ok = io(ar, "icon_offset", icon_offset) && ok;
    ok = read_color(ar, "selected_color", selected_color) && ok;
    ok = read_color(ar, "unselected_color", unselected_color) && ok;
    ok = io(ar, "gold_indent", gold_indent) && ok;
    ok = io(ar, "action_reload", io_tagged(archive_string_kind::choose, action_reload)) && ok;
    ok = io(ar, "action_reload_cont", io_tagged(archive_string_kind::choose, action_reload_cont)) && ok;
    ok = read_color(ar, "action_back_color", action_back_color) && ok;
    if (!ok) return false;
    uint32_t count = 0;
    const bool arr = io_array(ar, 0, "ammo_slots", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // A count past the vector's room refuses the block before anything changes.
        if (i == 0 && (count > hud_array_limit || !resize(count))) return false;
        // Keeps the write below inside the vector should more records come than the count said.
        if (i >= ammo_slots.size()) return false;
        ammo_ribbon_slot fresh;
        bool fine = io(rec, "id", fresh.id);
        fine = io(rec, "idx", fresh.idx) && fine;
        fine = io(rec, "sdata", fresh.sdata) && fine;
        // Stored even when a field failed to read; the result carries the failure.
        ammo_slots[i] = fresh;
        return fine;
    });
    if (!arr || count > hud_array_limit) return false;
    // With no records the resize in the lambda doesn't run, so the old slots are removed here.
    if (count == 0) ammo_slots.clear();
    hold = 0, action_started = 0, action_flags = 0;
    reload_hint = false;
    // slot_size overrides the size the frame's own keys gave. Both rectangles take it so that they
    // agree.
    frame.wnd_rect[2] = frame.base_wnd_rect[2] = slot_size.x;
    frame.wnd_rect[3] = frame.base_wnd_rect[3] = slot_size.y;
    return true;
}

void hud_ammo_ribbon::save(archive_stream& ar) const {
    hud_action_show_times::save(ar);
    write_sprite(ar, "frame", frame);
    write_value(ar, "slot_size", slot_size);
    write_value(ar, "slot_base", slot_base);
    write_value(ar, "slot_indent", slot_indent);
    write_value(ar, "select_speed", select_speed);
    write_value(ar, "font_size", font_size);
    write_value(ar, "font_position", font_position);
    write_color(ar, "font_color", font_color);
    write_value(ar, "icon_offset", icon_offset);
    write_color(ar, "selected_color", selected_color);
    write_color(ar, "unselected_color", unselected_color);
    write_value(ar, "gold_indent", gold_indent);
    // io wants a variable it can write to and this method is const, so copies go in place of the
    // fields.
    str_shared r = action_reload, rc = action_reload_cont;
    io(ar, "action_reload", io_tagged(archive_string_kind::choose, r));
    io(ar, "action_reload_cont", io_tagged(archive_string_kind::choose, rc));
    write_color(ar, "action_back_color", action_back_color);
    uint32_t count = ammo_slots.size();
    io_array(ar, 0, "ammo_slots", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        write_value(rec, "id", ammo_slots[i].id);
        write_value(rec, "idx", ammo_slots[i].idx);
        write_value(rec, "sdata", ammo_slots[i].sdata);
        return true;
    });
}

// ---- quick switcher -------------------------------------------------------------------------

hud_fastdrop_switcher& hud_fastdrop_switcher::operator=(const hud_fastdrop_switcher& o) {
    // Copies layout and state together: selection, lock and running blinks go over too, so the
    // copy carries on where o stands.
    if (this == &o) return *this;
    dpad_icon = o.dpad_icon, dpad_icon_ps = o.dpad_icon_ps, mouse_icon = o.mouse_icon;
    dpad_icon_back = o.dpad_icon_back, dpad_icon_ps_back = o.dpad_icon_ps_back;
    mouse_icon_back = o.mouse_icon_back;
    central_segment = o.central_segment, central_glow = o.central_glow;
    segment_ver = o.segment_ver, segment_hor = o.segment_hor;
    position = o.position;
    offset_segment = o.offset_segment;
    switch_color_anim_name = o.switch_color_anim_name, disable_color_anim_name = o.disable_color_anim_name;
    switch_color_anim = o.switch_color_anim, disable_color_anim = o.disable_color_anim;
    switch_blink_time = o.switch_blink_time, disable_blink_time = o.disable_blink_time;
    disabled_color = o.disabled_color, mouse_icon_color = o.mouse_icon_color;
    switch_mouse_time = o.switch_mouse_time;
    font_name = o.font_name, font_size = o.font_size, font = o.font;
    snd_empty = o.snd_empty;
    slots.assign(o.slots.begin(), o.slots.end());
    // Entries name their records by index, so they fit the copied slots without change.
    entries.assign(o.entries.begin(), o.entries.end());
    current = o.current;
    switched_at = o.switched_at;
    return *this;
}

bool hud_fastdrop_switcher::resize(uint32_t n) {
    if (n > hud_array_limit) return false;
    return slots.resize(n);
}

// Reads the values, looks up what the names stand for, then reads the records and builds the
// cross. The names are kept beside the looked-up results because save writes the names.
bool hud_fastdrop_switcher::load(archive_stream& ar, hud_panel_world& world) {
    bool ok = read_sprite(ar, "dpad_icon", dpad_icon);
    ok = read_sprite(ar, "dpad_icon_ps", dpad_icon_ps) && ok;
    ok = read_sprite(ar, "mouse_icon", mouse_icon) && ok;
    ok = read_sprite(ar, "dpad_icon_back", dpad_icon_back) && ok;
    ok = read_sprite(ar, "dpad_icon_ps_back", dpad_icon_ps_back) && ok;
    ok = read_sprite(ar, "mouse_icon_back", mouse_icon_back) && ok;
    ok = read_sprite(ar, "central_segment", central_segment) && ok;
    ok = read_sprite(ar, "central_glow", central_glow) && ok;
    ok = read_sprite(ar, "segment_ver", segment_ver) && ok;
    ok = read_sprite(ar, "segment_hor", segment_hor) && ok;
    ok = io(ar, "position", position) && ok;
    ok = io(ar, "switch_color_anim", io_tagged(archive_string_kind::ref_coloranim, switch_color_anim_name)) &&
         ok;
    ok = io(ar, "switch_blink_time", switch_blink_time) && ok;
    ok = read_color(ar, "disabled_color", disabled_color) && ok;
    ok = io(ar, "switch_mouse_time", switch_mouse_time) && ok;
    ok = io(ar, "font_name", font_name) && ok;
    ok = io(ar, "font_size", font_size) && ok;
    ok = io(ar, "offset_segment", offset_segment) && ok;
    ok = io(ar, "disable_color_anim",
            io_tagged(archive_string_kind::ref_coloranim, disable_color_anim_name)) &&
         ok;
    ok = io(ar, "disable_blink_time", disable_blink_time) && ok;
    ok = read_sound(ar, "snd_empty", snd_empty) && ok;
    if (!ok) return false;
    // Looked up after the check on ok, so a failed read leaves the old animations and font in use.
    switch_color_anim = anim_of(switch_color_anim_name);
    disable_color_anim = anim_of(disable_color_anim_name);
    font = world.font_index(font_name);
    uint32_t count = 0;
    const bool arr = io_array(ar, 0, "slots", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // The count is tested with the first record, before slots change; a count above the limit
        // ends the load with the old records still there.
        if (i == 0 && (count > hud_array_limit || !resize(count))) return false;
        if (i >= slots.size()) return false;
        fastdrop_slot s;
        bool fine = io(rec, "slot_idx", s.slot_idx);
        fine = io(rec, "slot_id", s.slot_id) && fine;
        fine = io(rec, "slot_position", s.slot_position) && fine;
        fine = read_sound(rec, "sound", s.sound) && fine;
        fine = read_sprite(rec, "icon", s.icon) && fine;
        fine = io(rec, "text_offset", s.text_offset) && fine;
        fine = io(rec, "icon_offset", s.icon_offset) && fine;
        s.value = 0;
        s.index = -1;
        slots[i] = s;
        return fine;
    });
    if (!arr || count > hud_array_limit) return false;
    if (count == 0) slots.clear();
    // draw passes the icon's colour explicitly, so the loaded colour is set aside here.
    mouse_icon_color = mouse_icon.color;
    // Has to come after the records, since the entries hold indexes into the slots just read.
    build_entries();
    return true;
}

void hud_fastdrop_switcher::save(archive_stream& ar) const {
    write_sprite(ar, "dpad_icon", dpad_icon);
    write_sprite(ar, "dpad_icon_ps", dpad_icon_ps);
    write_sprite(ar, "mouse_icon", mouse_icon);
    write_sprite(ar, "dpad_icon_back", dpad_icon_back);
    write_sprite(ar, "dpad_icon_ps_back", dpad_icon_ps_back);
    write_sprite(ar, "mouse_icon_back", mouse_icon_back);
    write_sprite(ar, "central_segment", central_segment);
    write_sprite(ar, "central_glow", central_glow);
    write_sprite(ar, "segment_ver", segment_ver);
    write_sprite(ar, "segment_hor", segment_hor);
    write_value(ar, "position", position);
    str_shared sw = switch_color_anim_name, dis = disable_color_anim_name;
    io(ar, "switch_color_anim", io_tagged(archive_string_kind::ref_coloranim, sw));
    write_value(ar, "switch_blink_time", switch_blink_time);
    write_color(ar, "disabled_color", disabled_color);
    write_value(ar, "switch_mouse_time", switch_mouse_time);
    write_value(ar, "font_name", font_name);
    write_value(ar, "font_size", font_size);
    write_value(ar, "offset_segment", offset_segment);
    io(ar, "disable_color_anim", io_tagged(archive_string_kind::ref_coloranim, dis));
    write_value(ar, "disable_blink_time", disable_blink_time);
    write_sound(ar, "snd_empty", snd_empty);
    uint32_t count = slots.size();
    io_array(ar, 0, "slots", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // What load sets itself, value and index, isn't written.
        const fastdrop_slot& s = slots[i];
        write_value(rec, "slot_idx", s.slot_idx);
        write_value(rec, "slot_id", s.slot_id);
        write_value(rec, "slot_position", s.slot_position);
        write_sound(rec, "sound", s.sound);
        write_sprite(rec, "icon", s.icon);
        write_value(rec, "text_offset", s.text_offset);
        write_value(rec, "icon_offset", s.icon_offset);
        return true;
    });
}

// ---- info table -----------------------------------------------------------------------------

bool hud_info_table::load(hud_weapon_panel& panel, archive_stream& ar, hud_panel_world& world) {
    // A failed read doesn't end this load early: the run-time state below is reset either way, and
    // the result is given at the end.
    bool ok = hud_action_show_times::load(ar);
    ok = read_sprite(ar, "health", health) && ok;
    ok = read_sprite(ar, "filter", filter) && ok;
    ok = io(ar, "frame_pos", frame_pos) && ok;
    ok = io(ar, "frame_size", frame_size) && ok;
    ok = io(ar, "medkit_pos", medkit_pos) && ok;
    ok = io(ar, "filter_pos", filter_pos) && ok;
    ok = io(ar, "gasmask_pos", gasmask_pos) && ok;
    ok = io(ar, "font_name", font_name) && ok;
    ok = io(ar, "font_size", font_size) && ok;
    ok = read_color(ar, "color", color) && ok;
    ok = io(ar, "text_indent", text_indent) && ok;
    ok = read_sprite(ar, "gasmask", gasmask) && ok;
    ok = read_sprite(ar, "gasmask_empty", gasmask_empty) && ok;
    // draw borrows the panel's primary_frame through owner and does nothing while it is null.
    owner = &panel;
    font = world.font_index(font_name);
    medkit_index = filter_index = -1;
    std::snprintf(medkit_text, sizeof medkit_text, "0");
    std::snprintf(filter_text, sizeof filter_text, "0");
    // The -1 here and in medkit_count differs from the 0 an empty inventory gives, so the first
    // update writes both texts; the filter's then goes from "0" to "00:00".
    shown_at = 0, medkits = 0, filter_seconds = -1;
    open = false;
    for (uint32_t i = 0; i < entries; ++i)
        started[i] = 0, warn[i] = false;
    hold = 0;
    medkit_count = -1;
    has_gasmask = false;
    return ok;
}

void hud_info_table::format_filter(int32_t seconds, char (&out)[12]) {
    // 125 gives 02:05 and a negative time 00:00. Minutes aren't cut at 59: 6000 gives 100:00, and
    // the largest int32_t still fits the 12 bytes with its closing zero.
    const int32_t s = seconds < 0 ? 0 : seconds;
    std::snprintf(out, sizeof out, "%.2d:%.2d", int(s / 60), int(s % 60));
}

void hud_info_table::update(hud_inventory_view& inv) {
    // Kind 7 gives the number of kits and kind 8 the filter's seconds; further down, kind 4 tells
    // whether there is a mask. An absent item counts as 0, whatever reserve says.
    const hud_kind_reading kit = inv.item_of_kind(7), time = inv.item_of_kind(8);
    const int32_t kits = kit.present ? kit.reserve : 0, seconds = time.present ? time.reserve : 0;
    // The text is made anew when the number has changed, not on each call.
    if (kits != medkit_count) {
        medkit_count = kits;
        std::snprintf(medkit_text, sizeof medkit_text, "%d", int(kits));
    }
    if (seconds != filter_seconds) {
        filter_seconds = seconds;
        format_filter(seconds, filter_text);
    }
    has_gasmask = inv.item_of_kind(4).present;
}

// Starts the notices named in flags: 1 the kit, 2 the mask, 4 the filter, 0x80 the entry that
// draws nothing. A warning makes the notice red. draw_recent shows them and ends them when their
// time is over.
void hud_info_table::show(uint32_t flags, bool warning, uint32_t now) {
    // Started times of 0 mean none: the clock's first millisecond shows as the next.
    const uint32_t at = now ? now : 1u;
    if (flags & 1) started[0] = at, warn[0] = warning;
    // Mask and filter displace each other; with both bits set the filter, coming second, stays.
    // has_gasmask is set at once, so the notice shows the mask without waiting for update.
    if (flags & 2) started[1] = at, warn[1] = warning, has_gasmask = true, started[2] = 0, warn[2] = false;
    if (flags & 4) started[2] = at, warn[2] = warning, started[1] = 0, warn[1] = false;
    if (flags & 0x80) started[3] = at, warn[3] = warning;
    // One hold serves all entries, so a new show also sets it for notices already running.
    hold = action_show_time;
}

void hud_info_table::hide(uint32_t flags) {
    // The position in this table is the index into started and warn. The entries go at once,
    // without a fade-out.
    const uint32_t bits[entries] = {1, 2, 4, 0x80};
    for (uint32_t i = 0; i < entries; ++i)
        if (flags & bits[i]) started[i] = 0, warn[i] = false;
}

uint32_t hud_info_table::draw_recent(const hud_panel_frame& f) {
    // Gas mask, kit, 0x80, filter; the 0x80 entry draws nothing.
    static const uint32_t order[entries] = {1, 0, 3, 2};
    // Indexed by entry, like started and warn, not by the drawing order above.
    static const uint32_t flag_of[entries] = {1, 2, 4, 0x80};
    const float fade = float(action_show_fade);
    uint32_t drawn = 0;
    for (const uint32_t i : order) {
        if (!started[i]) continue;
        // A start ahead of this frame's clock gives a negative age; the entry then waits and isn't
        // dropped.
        const uint32_t t = f.now - started[i];
        if (int32_t(t) < 0) continue;
        // The age runs through fade, hold and fade. With a fade of 200 and a hold of 2000 the
        // opacity is 0.5 at 100 and again at 2300, and the entry ends at 2400. With a fade of 0
        // neither division below is reached.
        if (t >= hold + 2 * action_show_fade) {
            started[i] = 0, warn[i] = false;
            continue;
        }
        const float x = float(t);
        float a = 1.0f;
        if (x < fade)
            a = x / fade;
        else if (x > fade + float(hold))
            a = 1.0f - (x - fade - float(hold)) / fade;
        // 8 asks for the frame, so a notice brings its own frame along with the one entry.
        if (i != 3 && draw(f, a < 0.0f ? 0.0f : a, flag_of[i] | 8u, true, warn[i], false, false)) ++drawn;
    }
    return drawn;
}

// Places are worked out in pixels here. The selection screen calls this with flags 7 and no frame,
// draw_recent with one entry and the frame. It answers the number of sprites drawn, texts not
// counted.
uint32_t hud_info_table::draw(const hud_panel_frame& f, float opacity, uint32_t flags, bool frame,
                              bool warning, bool panel_open, bool map_mode) const {
    if (!owner) return 0;
    const float kx = float(f.width) / 1024.0f, ky = float(f.height) / 768.0f;
    const float y = frame_pos.y * ky, x0 = frame_pos.x * kx;
    const float fw = frame_size.x * kx, fh = frame_size.y * ky;
    uint32_t drawn = 0;
    const auto put = [&](const ui_sprite& from, float x, float yy, float w, float h, float alpha,
                         uint32_t* c) {
        // Works on a copy, because mode, alignment and rectangle are changed for this one draw.
        ui_sprite p = from;
        p.set_scale_mode(3);
        p.set_h_alignment(0);
        p.set_v_alignment(0);
        p.wnd_rect[0] = x, p.wnd_rect[1] = yy, p.wnd_rect[2] = w, p.wnd_rect[3] = h;
        if (p.draw(alpha, nullptr, -1.0f, c)) ++drawn;
    };
    if (frame && (flags & 8)) put(owner->primary_frame, x0, y, fw, fh, opacity, nullptr);
    const uint32_t red = 0xFFD61B1Au;
    // One entry: its icon centred at (pos.x virtual from the origin, pos.y pixels below the
    // frame's top), 0.8 of the frame high; its text right of it.
    const auto entry = [&](const ui_sprite& icon, const vec2f& pos, bool have, bool warned,
                           const char* text) {
        // In the opened panel a missing item keeps its colour at half opacity. As a notice it
        // turns red, and so does one with a warning.
        uint32_t colour = color;
        float alpha = opacity;
        if (panel_open) {
            if (map_mode) colour = 0xFFAAAAAAu;
            if (!have) alpha *= 0.5f;
        } else if (!have || warned) {
            colour = red;
        }
        const float* r = icon.base_wnd_rect;
        // The width follows the picture's proportions and the pixel aspect. A picture without a
        // height gets equal sides, which avoids dividing by zero.
        const float ih = 0.8f * fh, iw = r[3] > 0.0f ? ih * r[2] / r[3] * f.pixel_aspect : ih;
        const float cx = x0 + pos.x * kx, cy = y + pos.y;
        uint32_t c = colour;
        put(icon, cx - 0.5f * iw, cy - 0.5f * ih, iw, ih, alpha, &c);
        if (text && f.out && font != hud_no_font) {
            // Clamped before it becomes the top byte, so an opacity above 1 can't overflow it.
            const float k = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
            const uint32_t tc = (colour & 0x00FFFFFFu) | uint32_t(k * 255.0f) << 24;
            const float tx = cx + 0.5f * iw + text_indent * kx;
            f.out->text_aligned(font, tx / float(f.width) * 2.0f - 1.0f, cy / float(f.height) * 2.0f - 1.0f,
                                tc, font_size / 768.0f, text, 0, 2);
        }
    };
    if (flags & 1) entry(health, medkit_pos, medkit_count > 0, warning, medkit_text);
    // Without a mask the empty picture takes its place, and have is false as well, so the red or
    // the half opacity applies to it. This entry has no text.
    if (flags & 2) entry(has_gasmask ? gasmask : gasmask_empty, gasmask_pos, has_gasmask, warning, nullptr);
    if (flags & 4) entry(filter, filter_pos, filter_seconds > 0, warning, filter_text);
    if (f.out && font != hud_no_font) f.out->flush(font);
    return drawn;
}

void hud_info_table::save(archive_stream& ar) const {
    hud_action_show_times::save(ar);
    write_sprite(ar, "health", health);
    write_sprite(ar, "filter", filter);
    write_value(ar, "frame_pos", frame_pos);
    write_value(ar, "frame_size", frame_size);
    write_value(ar, "medkit_pos", medkit_pos);
    write_value(ar, "filter_pos", filter_pos);
    write_value(ar, "gasmask_pos", gasmask_pos);
    write_value(ar, "font_name", font_name);
    write_value(ar, "font_size", font_size);
    write_color(ar, "color", color);
    write_value(ar, "text_indent", text_indent);
    write_sprite(ar, "gasmask", gasmask);
    write_sprite(ar, "gasmask_empty", gasmask_empty);
}

// ---- the panel ------------------------------------------------------------------------------

// ---- the weapon ribbon at run time --------------------------------------------------------------

namespace {

// Kinds the inventory counts rather than holds as one weapon.
bool counted_kind(uint8_t kind) {
    return kind == 0 || kind == 3 || kind == 9 || kind == 13 || kind == 14 || kind == 18;
}

} // namespace

// Mode 1 lights a slot, 0 lets it go, anything else puts it to rest at once. The states are 0 at
// rest, 2 growing, 1 fully lit and 3 shrinking. A slot already moving the asked way keeps its
// start time, so repeated calls don't restart the change.
void hud_weapon_ribbon::set_state(weapon_ribbon_slot& s, uint32_t mode, uint32_t now) {
    if (mode == 0) {
        if (s.state == 1 || s.state == 2) s.state = 3, s.change_start = now;
    } else if (mode == 1) {
        if (s.state != 1 && s.state != 2) s.state = 2, s.change_start = now;
    } else {
        s.state = 0, s.change_start = 0;
    }
}

// Turns the states into progress, opacity and scale for this moment and moves finished changes on:
// 2 becomes 1, 3 becomes 0.
void hud_weapon_ribbon::advance(uint32_t now) {
    for (uint32_t i = 0; i < slot_count; ++i) {
        weapon_ribbon_slot& s = slots[i];
        // A settled slot takes the end values from the ribbon again, so marks that were changed
        // apply without a change of state.
        if (s.state == 0 || s.state == 1) {
            const bool on = s.state == 1;
            s.progress = on ? 1.0f : 0.0f;
            s.alpha = on ? max_alpha_mark : min_alpha_mark;
            s.scale = on ? max_slot_scale : min_slot_scale;
            continue;
        }
        const int32_t since = int32_t(now - s.change_start);
        // A change time of 0 completes at once, without a division.
        float c = change_time ? float(since > 0 ? since : 0) / float(change_time) : 1.0f;
        if (c >= 0.999f) {
            c = 1.0f;
            s.state = s.state == 2 ? 1 : 0;
        }
        // The state may just have moved on, so growing and fully lit are tested together. With
        // scales from 0.8 to 1.0, a slot 50 ms into shrinking over 200 has k 0.75 and scale 0.95.
        const float k = s.state == 2 || s.state == 1 ? c : 1.0f - c;
        s.progress = k;
        s.alpha = min_alpha_mark + (max_alpha_mark - min_alpha_mark) * k;
        s.scale = min_slot_scale + (max_slot_scale - min_slot_scale) * k;
    }
}

// Reads ammunition and counts for the slots and decides which are empty, that is, which step and
// select_index refuse.
void hud_weapon_ribbon::refresh_counts(hud_inventory_view& inv) {
    for (uint32_t i = 0; i < slot_count; ++i) {
        weapon_ribbon_slot& s = slots[i];
        s.empty = false, s.loaded = 0, s.fill = 0.0f;
        const hud_kind_reading r = inv.item_of_kind(s.slot_id);
        if (r.firearm) {
            // A firearm reports the rounds in its magazine, and fill is their share of the
            // capacity: 15 of 30 gives 0.5, no capacity gives 0.
            s.loaded = r.loaded < 0 ? 0 : r.loaded;
            s.reserve = r.reserve;
            s.fill = r.capacity ? float(s.loaded) / float(r.capacity) : 0.0f;
        } else if (counted_kind(s.slot_id)) {
            s.reserve = r.reserve;
            if (r.reserve == 0) s.empty = true;
        }
        // With neither a firearm nor a counted kind there is nothing to take, and kind 11 counts
        // as empty whatever the inventory says.
        if (!r.present || (!r.firearm && !counted_kind(s.slot_id)) || s.slot_id == 11) s.empty = true;
    }
}

// Sets the ribbon up for the weapon in hand: running changes are cut, counts read, slots sorted,
// and the slot of held_kind starts to grow.
void hud_weapon_ribbon::update(hud_inventory_view& inv, uint8_t held_kind, bool reduced, uint32_t now) {
    cycle_time = 0;
    for (uint32_t i = 0; i < slot_count; ++i) {
        weapon_ribbon_slot& s = slots[i];
        s.state = 0, s.progress = 0.0f, s.change_start = 0;
        // On a reduced HUD the slot of kind 16 is disabled, which makes step pass over it.
        s.enabled = !(s.slot_id == 16 && reduced);
    }
    refresh_counts(inv);
    // By display index, smallest first.
    for (uint32_t i = 1; i < slot_count; ++i)
        for (uint32_t j = i; j > 0 && slots[j].slot_idx < slots[j - 1].slot_idx; --j) {
            // Whole slots change places, so an index taken before this is out of date. selected is
            // therefore worked out after the sort.
            const weapon_ribbon_slot t = slots[j];
            slots[j] = slots[j - 1];
            slots[j - 1] = t;
        }
    int32_t found = -1;
    for (uint32_t i = 0; i < slot_count; ++i) {
        weapon_ribbon_slot& s = slots[i];
        if (!s.enabled) continue;
        if (s.slot_id == held_kind) {
            if (s.state == 0 || s.state > 2) s.state = 2, s.change_start = now;
            found = int32_t(i);
        } else if (s.state != 0 && s.state != 3) {
            s.state = 3, s.change_start = now;
        }
    }
    // -1 when no enabled slot has the held kind.
    selected = selected_copy = found;
}

bool hud_weapon_ribbon::select_index(int32_t i, uint32_t now) {
    // False means nothing changed: the index is outside, already selected, or its slot is empty.
    if (i < 0 || i >= int32_t(slot_count) || i == selected || slots[i].empty) return false;
    // The old slot has to start shrinking while selected still names it.
    if (selected >= 0 && selected < int32_t(slot_count)) set_state(slots[selected], 0, now);
    selected = selected_copy = i;
    set_state(slots[i], 1, now);
    return true;
}

// Direction 0 goes up the indexes, any other value down, around the ends. The result is the kind
// selected afterwards, which may be the one from before, or 255 when the step came too early or no
// slot can be used.
uint8_t hud_weapon_ribbon::step(uint32_t direction, bool rate_limited, uint32_t now) {
    if (rate_limited) {
        // A cycle_time of 0, as update leaves it, lets the next step through. A step refused for
        // coming early doesn't renew the time, so a stream of them still moves on at the set pace.
        if (cycle_time && now - cycle_time < change_ctrl_delay) return 255;
        cycle_time = now;
    }
    const auto usable = [&](uint32_t i) { return slots[i].enabled && !slots[i].empty; };
    bool any = false;
    for (uint32_t i = 0; i < slot_count; ++i)
        any = any || usable(i);
    if (!any) return 255;
    const uint32_t n = slot_count;
    const uint32_t origin = selected >= 0 && selected < int32_t(n) ? uint32_t(selected) : 0u;
    uint32_t f = origin;
    for (uint32_t k = 0; k < n; ++k) {
        f = direction == 0 ? (f + 1 == n ? 0 : f + 1) : (f == 0 ? n - 1 : f - 1);
        // Back at the selected slot the walk ends and nothing changes. With none selected, slot 0
        // is just the starting point, so it is tried too, as the last one.
        if (f == origin && selected >= 0) break;
        if (usable(f)) {
            select_index(int32_t(f), now);
            break;
        }
    }
    const weapon_ribbon_slot* s = selected_slot();
    return s ? s->slot_id : uint8_t(255);
}

// Unlike select_index this takes an empty slot as well, and may be given the kind already
// selected. A kind not on the ribbon leaves all as it was.
void hud_weapon_ribbon::select_kind(uint8_t kind, uint32_t now) {
    for (uint32_t i = 0; i < slot_count; ++i)
        if (slots[i].slot_id == kind) {
            if (selected >= 0 && selected < int32_t(slot_count) && selected != int32_t(i))
                set_state(slots[selected], 0, now);
            set_state(slots[i], 1, now);
            selected = selected_copy = int32_t(i);
            return;
        }
}

// on_key asks this to hold back further keys while a slot grows or shrinks.
bool hud_weapon_ribbon::changing() const {
    for (uint32_t i = 0; i < slot_count; ++i)
        if (slots[i].state == 2 || slots[i].state == 3) return true;
    return false;
}

hud_weapon_panel& hud_weapon_panel::operator=(const hud_weapon_panel& o) {
    if (this == &o) return *this;
    open_sound = o.open_sound, close_sound = o.close_sound;
    background_top = o.background_top, background_bottom = o.background_bottom;
    light_icon = o.light_icon;
    reload_key_xpad = o.reload_key_xpad;
    reload_key_code = o.reload_key_code;
    track = o.track, track_civil = o.track_civil;
    model_shader = o.model_shader, model_dirt_shader = o.model_dirt_shader;
    mouse_sens = o.mouse_sens;
    active_right_screen_border = o.active_right_screen_border;
    active_border = o.active_border;
    active_wpn_slot_size = o.active_wpn_slot_size;
    active_ammo_icon_height = o.active_ammo_icon_height;
    active_wpn_v_pos = o.active_wpn_v_pos;
    active_fadein = o.active_fadein, active_fadeout = o.active_fadeout;
    active_life_time = o.active_life_time, active_short_life_time = o.active_short_life_time;
    ribbon_show_speed = o.ribbon_show_speed, map_ribbon_show_speed = o.map_ribbon_show_speed;
    font_color = o.font_color, font_size = o.font_size, font = o.font, font_name = o.font_name;
    primary_frame = o.primary_frame, secondary_frame = o.secondary_frame, magazine = o.magazine;
    small_glow = o.small_glow, small_glow2 = o.small_glow2, empty_icon = o.empty_icon;
    active_ammo_frame_icon = o.active_ammo_frame_icon;
    active_glow_scale = o.active_glow_scale;
    select_color = o.select_color, unselect_color = o.unselect_color;
    select_att_color = o.select_att_color, unselect_att_color = o.unselect_att_color;
    select_back_alpha = o.select_back_alpha, unselect_back_alpha = o.unselect_back_alpha;
    top_ribbon = o.top_ribbon;
    fastdrop_switcher = o.fastdrop_switcher;
    ammo_ribbon = o.ammo_ribbon;
    info_table = o.info_table;
    // The copied sub-panels brought o's owners along. They must point at this panel, since the
    // info table draws with its owner's frame and would otherwise depend on o staying alive.
    top_ribbon.owner = ammo_ribbon.owner = info_table.owner = this;
    selection_open = o.selection_open;
    popup_visibility = o.popup_visibility;
    slide = o.slide;
    for (int i = 0; i < 3; ++i)
        box_shown_at[i] = o.box_shown_at[i];
    loaded_rounds = o.loaded_rounds, reserve_rounds = o.reserve_rounds, magazine_fill = o.magazine_fill;
    std::memcpy(loaded_text, o.loaded_text, sizeof loaded_text);
    std::memcpy(reserve_text, o.reserve_text, sizeof reserve_text);
    ammo_type = o.ammo_type, ammo_icon = o.ammo_icon, weapon_kind = o.weapon_kind;
    quick_item_kind = o.quick_item_kind, quick_item_count = o.quick_item_count;
    std::memcpy(quick_item_text, o.quick_item_text, sizeof quick_item_text);
    open_frame = o.open_frame, mouse_accum = o.mouse_accum;
    return *this;
}

// Puts the run-time state back to a closed panel without boxes. load calls it once the layout is
// read; the ribbons, the switcher and the info table reset their own state in their loads.
void hud_weapon_panel::reset_state() {
    selection_open = false;
    civil = false;
    slide = 0.0f;
    slide_dir = 0.0f;
    slide_time = 0;
    for (int i = 0; i < 3; ++i)
        box_shown_at[i] = box_hidden;
    loaded_rounds = reserve_rounds = 0;
    magazine_fill = 1.0f;
    std::snprintf(loaded_text, sizeof loaded_text, "0");
    std::snprintf(reserve_text, sizeof reserve_text, "0");
    // Without an ammunition type draw_boxes leaves out the weapon and ammunition boxes. The 255
    // and 22 below stand for no weapon and no quick item.
    ammo_type = hud_panel_reading::no_ammo;
    weapon_kind = 255;
    quick_item_kind = 22;
    quick_item_count = -1;
    std::snprintf(quick_item_text, sizeof quick_item_text, "0");
    open_frame = 0;
    mouse_accum = vec2f{0, 0};
}

namespace {

uint32_t box_index(uint32_t kind) {
    // Kind 1 is the weapon box, 2 the ammunition box, and any other value the quick item's box.
    return kind == 1 ? 0u : kind == 2 ? 1u : 2u;
}

} // namespace

// Gives the opacity of a box or notice from its start time. A negative result means that its time
// is over, and the draws hide it on that sign. The switcher uses it for its notices too, with the
// shorter life.
float hud_weapon_panel::box_alpha(int32_t start, uint32_t life, uint32_t now, float fade) const {
    const int32_t since = int32_t(now) - start;
    const float t = since > 0 ? float(since) : 0.0f;
    // With a fade-in of 200, a life of 3000, a fade-out of 500 and fade 1, the result is 0.5 at
    // age 100, 1 from 200 to 3200, 0.5 at 3450 and -0.2 at 3800.
    const float in = float(active_fadein), full = float(life) + in;
    float x = 1.0f;
    if (t < in)
        x = t / in;
    else if (t > full)
        // No fade-out time: gone as soon as its life ends.
        x = active_fadeout ? 1.0f - (t - full) / float(active_fadeout) : -1.0f;
    // A negative value goes out unscaled: times a fade of 0 it would no longer be below zero, and
    // the box would not be retired.
    return x < 0.0f ? x : x * fade;
}

// Shows a box, or prolongs one already on screen, by moving its start time. The branches choose
// the new start so that the opacity goes on from its present value and doesn't jump.
void hud_weapon_panel::show_box(uint32_t kind, uint32_t now, const hud_panel_reading& r) {
    int32_t& start = box_shown_at[box_index(kind)];
    const int32_t n = int32_t(now);
    const int32_t in = int32_t(active_fadein), life = int32_t(active_life_time);
    const int32_t t = start == box_hidden ? -1 : (n - start > 0 ? n - start : 0);
    if (t < 0 || box_alpha(start, active_life_time, now, 1.0f) < 0.0f) {
        // The hidden mark is a value of the same field, so a clock that happens to equal it is
        // moved by one.
        start = n == box_hidden ? n - 1 : n;
    } else if (t < in) {
        // Still fading in: it goes on from where it is.
    } else if (t < in + life) {
        // Back to the first moment of full opacity, so the box gets its whole life again.
        start = n - in;
    } else {
        // Fading out: the fade-in resumes at the opacity the fade-out had reached.
        const float left = 1.0f - float(t - in - life) / float(active_fadeout);
        // With 200, 3000 and 500 an age of 3450 leaves 0.5, so the start is set 100 back, where
        // the fade-in also stands at 0.5.
        start = n - int32_t(left * float(in));
    }
    // Has to follow the new start, because refresh passes over boxes still marked hidden.
    refresh(r);
}

void hud_weapon_panel::hide_box(uint32_t kind, uint32_t now) {
    // Kind 4 can't be ended early; its box runs out by itself.
    if (kind == 4) return;
    int32_t& start = box_shown_at[box_index(kind)];
    if (start == box_hidden) return;
    // Makes the age equal to fade-in plus life, so the fade-out begins now. At 10000 with 200 and
    // 3000 the start becomes 6800.
    start = int32_t(now) - int32_t(active_life_time) - int32_t(active_fadein);
    // Early clocks give negative starts; the hidden mark stays unique.
    if (start == box_hidden) --start;
}

// Copies the reading into the boxes that are on screen. A hidden box keeps its old values until
// show_box brings it back.
void hud_weapon_panel::refresh(const hud_panel_reading& r) {
    // A held item of kind 11 keeps the weapon box on the weapon it showed.
    if (box_shown_at[0] != box_hidden && r.held_kind != 11) weapon_kind = r.held_kind;
    if (box_shown_at[1] != box_hidden) {
        loaded_rounds = r.loaded < 0 ? 0 : r.loaded;
        // Without a count from the inventory the box keeps the reserve it showed.
        if (r.reserve >= 0 || r.ammo_type != ammo_type) reserve_rounds = r.reserve < 0 ? 0 : r.reserve;
        // Set after the reserve, whose test compares the new type with the old one.
        ammo_type = r.ammo_type;
        // A missing capacity, or a magazine filled to it or beyond, counts as full; 6 of 30 gives
        // 0.2.
        magazine_fill = r.capacity && uint32_t(loaded_rounds) < r.capacity
                            ? float(loaded_rounds) / float(r.capacity)
                            : 1.0f;
        std::snprintf(loaded_text, sizeof loaded_text, "%d", int(loaded_rounds));
        std::snprintf(reserve_text, sizeof reserve_text, "%d", int(reserve_rounds));
        // Without a picture in the reading the box keeps the one it had.
        if (ammo_type != hud_panel_reading::no_ammo && r.ammo_icon) ammo_icon = *r.ammo_icon;
    }
}

void hud_weapon_panel::refresh_quick_item(hud_inventory_view& inv, uint8_t quick_kind) {
    // Does nothing while the box is hidden, so show_box must come first.
    if (box_shown_at[2] == box_hidden) return;
    quick_item_kind = quick_kind;
    const hud_kind_reading r =
        quick_kind == 22 || quick_kind == 255 ? hud_kind_reading{} : inv.item_of_kind(quick_kind);
    if (!r.present) {
        // Nothing on the switcher to show.
        box_shown_at[2] = box_hidden;
        quick_item_count = -1;
        return;
    }
    // A count below zero becomes 0. The -1 above is kept for no item at all and makes draw_boxes
    // leave the box out.
    quick_item_count = r.reserve < 0 ? 0 : r.reserve;
    std::snprintf(quick_item_text, sizeof quick_item_text, "%d", int(quick_item_count));
}

vec4f hud_weapon_panel::model_colour(uint32_t from, uint32_t to, float l, float opacity) {
    // Goes from the first colour at l 0 to the second at l 1. Opacity acts on the alpha alone, so
    // a fading model keeps its hue. A channel from 0x80 to 0xFF at l 0.5 gives about 0.75.
    const float t = std::clamp(l, 0.0f, 1.0f);
    const auto channel = [&](int shift) {
        const float a = float((from >> shift) & 0xFFu), b = float((to >> shift) & 0xFFu);
        return (a + (b - a) * t) / 255.0f;
    };
    return vec4f{channel(16), channel(8), channel(0), channel(24) * std::clamp(opacity, 0.0f, 1.0f)};
}

// Draws the boxes whose clocks run, hides those that are over, and answers how many were drawn. It
// shows nothing while the selection screen is open, but the start times stay, so the boxes age
// meanwhile.
uint32_t hud_weapon_panel::draw_boxes(const hud_panel_frame& f) {
    ammo_box_pieces = 0;
    weapon_box_pieces = 0;
    weapon_box_model = false;
    if (selection_open) return 0;
    const float kx = float(f.width) / 1024.0f, ky = float(f.height) / 768.0f;
    const auto place = [&](const ui_sprite& from, float x, float y, float w, float h, float alpha,
                           uint32_t* colour = nullptr) {
        ui_sprite p = from;
        p.set_scale_mode(3);
        p.set_h_alignment(0);
        p.set_v_alignment(0);
        p.wnd_rect[0] = x * kx, p.wnd_rect[1] = y * ky, p.wnd_rect[2] = w * kx, p.wnd_rect[3] = h * ky;
        return p.draw(alpha, nullptr, -1.0f, colour) ? 1u : 0u;
    };
    // Centred on (cx, cy) at `scale` of (w, h).
    const auto centred = [&](const ui_sprite& from, float cx, float cy, float w, float h, float alpha) {
        return place(from, cx - 0.5f * w, cy - 0.5f * h, w, h, alpha);
    };
    const float W = active_wpn_slot_size.x, H = active_wpn_slot_size.y, B = active_right_screen_border;
    const float A = active_border, V = active_wpn_v_pos, Hi = active_ammo_icon_height;
    uint32_t drawn = 0;
    float a[2] = {-1.0f, -1.0f};
    for (uint32_t i = 0; i < 3; ++i) {
        if (box_shown_at[i] == box_hidden) continue;
        // This pass hides finished boxes before anything is drawn. In a, -1 stays for a box that
        // isn't up, and the tests below leave such a box out.
        const float x = box_alpha(box_shown_at[i], active_life_time, f.now, f.fade);
        if (x < 0.0f) {
            box_shown_at[i] = box_hidden;
            continue;
        }
        if (i < 2) a[i] = x;
    }
    quick_box_pieces = 0;
    if (box_shown_at[2] != box_hidden) {
        const float x = box_alpha(box_shown_at[2], active_life_time, f.now, f.fade);
        const fastdrop_slot* rec = fastdrop_switcher.record_of_kind(quick_item_kind);
        if (x >= 0.0f && quick_item_count >= 0) {
            // Left of the ammunition box, 0.4 of the weapon box wide.
            const float w = 0.4f * W, bx = 1024.0f - B - W - A - w, by = V + H + A;
            // With a right border of 20, W 200 and A 5, the ammunition box starts at 804 and this
            // one, 80 wide, at 719.
            const float cx = bx + 0.5f * w, cy = by + 0.5f * Hi;
            uint32_t n =
                centred(small_glow, cx, cy, w * active_glow_scale.x, Hi * active_glow_scale.y, x * 0.5f);
            n += place(primary_frame, bx, by, w, Hi, x * 0.5f);
            // Without a record for the kind the glow and the frame still appear, but no icon and
            // no count.
            if (rec) {
                const float ih = 0.8f * Hi;
                uint32_t white = 0xFFFFFFFFu;
                n += place(rec->icon, bx + 0.15f * w, cy - 0.5f * ih, ih / f.pixel_aspect, ih, x, &white);
                if (f.out && font != hud_no_font) {
                    // The text keeps the alpha that font_color has and fades with the box.
                    const uint32_t colour = (font_color & 0x00FFFFFFu) |
                                            uint32_t(float(font_color >> 24) * std::min(x, 1.0f)) << 24;
                    f.out->text_aligned(font, ((bx + 0.7f * w) / 1024.0f) * 2.0f - 1.0f,
                                        (cy / 768.0f) * 2.0f - 1.0f, colour, 0.7f * Hi / 768.0f,
                                        quick_item_text, 2, 2);
                    f.out->flush(font);
                    ++n;
                }
            }
            quick_box_pieces = n;
            ++drawn;
        }
    }
    // Without ammunition in hand neither the weapon nor the ammunition box shows anything.
    if (ammo_type == hud_panel_reading::no_ammo) return drawn;
    weapon_box_pieces = 0;
    if (a[0] >= 0.0f) {
        const float cx = 1024.0f - 0.5f * W - B, cy = 0.5f * H + V;
        uint32_t n =
            centred(small_glow, cx, cy, W * active_glow_scale.x, H * active_glow_scale.y, a[0] * 0.5f);
        // The ribbon's chosen slot in its frame, fitted into the box and grown with the slot.
        if (const weapon_ribbon_slot* s = top_ribbon.selected_slot()) {
            const hud_weapon_ribbon& rb = top_ribbon;
            const float span = rb.max_slot_scale - rb.min_slot_scale;
            // l is how far the slot has grown, from 0 to 1. With equal scales there is no such
            // share, and the slot counts as lit.
            float l = std::fabs(span) < 0.001f ? 1.0f : (s->scale - rb.min_slot_scale) / span;
            if (l < 0.0f) l = 1.0f;
            const float fw = primary_frame.base_wnd_rect[2], fh = primary_frame.base_wnd_rect[3];
            // Shrinks the frame to fit the box but doesn't enlarge a small one.
            float k = fw > 0.0f && fh > 0.0f ? std::min(std::min(W / fw, H / fh), 1.0f) : 1.0f;
            // Dividing by the largest scale makes the fully grown slot take up the whole fit: with
            // a largest scale of 1.25, a slot at 1.0 is drawn at 0.8 of it.
            k = rb.max_slot_scale > 0.0f ? k / rb.max_slot_scale * s->scale : k;
            const float back = (1.0f - l) * unselect_back_alpha + l * select_back_alpha;
            n += centred(primary_frame, cx, cy, fw * k, fh * k, back * a[0] * 0.5f);
            // The weapon itself over its frame, at 0.9 of the slot's grown size.
            const float mw = 0.9f * rb.slot_size.x * s->scale, mh = 0.9f * rb.slot_size.y * s->scale;
            // The centre goes to the view as -1 to 1, so (512, 384) is the middle, and the size as
            // a share of the 1024 x 768 space. An empty slot shows its frame alone.
            if (f.inv && !s->empty && mw > 0.0f && mh > 0.0f)
                weapon_box_model = f.inv->draw_model_of_kind(
                    s->slot_id, vec2f{cx / 512.0f - 1.0f, cy / 384.0f - 1.0f},
                    vec2f{mw / 1024.0f, mh / 768.0f}, model_colour(unselect_color, select_color, l, a[0]),
                    model_colour(unselect_att_color, select_att_color, l, a[0]), model_dirt_shader);
        }
        weapon_box_pieces = n;
        ++drawn;
    }
    if (a[1] >= 0.0f) {
        const float al = a[1];
        // Directly below the weapon box, with the same left edge and width.
        const float x = 1024.0f - W - B, y = V + H + A, cx = x + 0.5f * W, cy = y + 0.5f * Hi;
        uint32_t n =
            centred(small_glow, cx, cy, W * active_glow_scale.x, Hi * active_glow_scale.y, al * 0.5f);
        n += place(active_ammo_frame_icon, x, y, W, Hi, al * 0.5f);
        n += centred(small_glow2, cx, cy, 0.65f * W, 0.65f * Hi, al);
        // The magazine in white, 0.8 of the box high: faint whole, its loaded share from the bottom.
        const float* tr = magazine.tex_rect;
        const float mh = 0.8f * Hi, tw = tr[2] - tr[0], th = tr[3] - tr[1];
        // The width comes from the texture's proportions, corrected by the pixel aspect. A texture
        // without height gets equal sides.
        const float mw = th > 0.0f ? mh * tw / th / f.pixel_aspect : mh;
        const float mx = x + 0.075f * W, my = cy - 0.5f * mh;
        uint32_t white = 0xFFFFFFFFu;
        n += place(magazine, mx, my, mw, mh, al * 0.3f, &white);
        const float fill = magazine_fill < 0.0f ? 0.0f : (magazine_fill > 1.0f ? 1.0f : magazine_fill);
        if (fill > 0.0f) {
            // Cuts the same share off the texture's top as off the rectangle, so the bright part
            // lies exactly on the faint one. At a fill of 0.25 it starts three quarters of the way
            // down.
            ui_sprite part = magazine;
            part.tex_rect[1] = tr[3] - th * fill;
            n += place(part, mx, my + mh * (1.0f - fill), mw, mh * fill, al, &white);
        }
        // An icon that isn't ready is left out; the two numbers keep their places.
        if (ammo_icon.is_ready()) {
            const float* ir = ammo_icon.tex_rect;
            const float iw = ir[3] > ir[1] ? mh * (ir[2] - ir[0]) / (ir[3] - ir[1]) / f.pixel_aspect : mh;
            n += place(ammo_icon, x + 0.775f * W, my, iw, mh, al);
        }
        if (f.out && font != hud_no_font) {
            const float k = al > 1.0f ? 1.0f : al;
            // These numbers are white and don't use font_color; their alpha is the box's own.
            const uint32_t colour = 0x00FFFFFFu | uint32_t(k * 255.0f) << 24;
            const float ty = (cy / 768.0f) * 2.0f - 1.0f, size = 0.7f * Hi / 768.0f;
            f.out->text_aligned(font, ((x + 0.25f * W) / 1024.0f) * 2.0f - 1.0f, ty, colour, size,
                                loaded_text, 2, 2);
            f.out->text_aligned(font, ((x + 0.625f * W) / 1024.0f) * 2.0f - 1.0f, ty, colour, size,
                                reserve_text, 2, 2);
            f.out->flush(font);
            n += 2;
        }
        ammo_box_pieces = n;
        ++drawn;
    }
    return drawn;
}

// Answers false and changes nothing when the screen is already open. slide isn't set back, so a
// screen reopened while closing goes on from where it stands. slide_time starts at now, so the
// next advance doesn't count the time before the opening.
bool hud_weapon_panel::open_screen(bool civil_mode, uint32_t now) {
    if (selection_open) return false;
    selection_open = true;
    civil = civil_mode;
    slide_dir = 1.0f;
    slide_time = now;
    return true;
}

// selection_open falls at once: on_key and on_mouse refuse input from then on and draw_boxes may
// draw again, while draw_selection goes on until the slide has reached 0.
bool hud_weapon_panel::close_screen(uint32_t now) {
    if (!selection_open) return false;
    selection_open = false;
    slide_dir = -1.0f;
    slide_time = now;
    return true;
}

// Offers a key to the parts of the open screen in turn; true means it is used up. The order
// counts: a running ribbon change comes first, then the switcher, the ammunition ribbon, the
// weapon keys and last the pad's own steps.
bool hud_weapon_panel::on_key(uint32_t code, bool busy, bool pad, uint32_t now, hud_switcher_events* ev,
                              hud_inventory_view* inv) {
    if (!selection_open) return false;
    constexpr uint32_t screen_key = 70, devices_key = 69;
    if (top_ribbon.changing() && code != screen_key) return true;
    if (ev && fastdrop_switcher.press(code, false, false, now, *ev)) return true;
    if (inv && ammo_ribbon.on_key(code, *inv)) return true;
    // While busy the weapon keys and the pad's steps have no effect, and of the keys that get this
    // far the devices key alone is reported as used.
    if (busy) return code == devices_key;
    if (code == 25 || code == 26 || code == 64) {
        // Codes 25, 26 and 64 pick slots 2, 1 and 0. They are used up even without a weapon or
        // when the slot can't be selected.
        if (weapon_kind != 255) top_ribbon.select_index(code == 25 ? 2 : code == 26 ? 1 : 0, now);
        return true;
    }
    if (!pad) return false;
    // Left steps on along the ribbon, which is laid out right to left.
    if ((code == 3 || code == 4) && weapon_kind != 255) top_ribbon.step(code == 3 ? 0u : 1u, true, now);
    // The switcher's step doesn't test the lock itself; press above has already used up the key
    // while it holds.
    if ((code == 71 || code == 72) && ev) fastdrop_switcher.step(code == 71, now, *ev);
    // With a pad the remaining keys are used up too, whether or not they did anything.
    return true;
}

// Gathers movement and turns it into at most one flick per call. The result tells whether the
// active entry changed, so a flick to an empty entry gives false although it blinks and may sound.
bool hud_weapon_panel::on_mouse(float dx, float dy, uint32_t frame, uint32_t now, hud_switcher_events& ev) {
    if (!selection_open) return false;
    // Movement that has come every frame since the opening is the turn the player was making.
    if (open_frame >= frame) {
        // The mark moves one frame ahead with each refused call. From a mark of 100, movement at
        // frames 100 and 101 is refused and leaves it at 102; after a still frame, movement at 103
        // counts.
        open_frame = frame + 1;
        return false;
    }
    mouse_accum.x += dx, mouse_accum.y += dy;
    hud_fastdrop_switcher& sw = fastdrop_switcher;
    const int32_t before = sw.current;
    // An entry taken by a flick: a count makes it the active one, none blinks and sounds empty.
    const auto take = [&](uint8_t position) {
        // A flick during the lock is lost and not stored, since the movement behind it has already
        // been taken off.
        if (sw.switched_at != 0 || sw.entries.empty()) return;
        const int32_t i = sw.entry_at(position);
        if (i < 0) return;
        fastdrop_entry& e = sw.entries[i];
        if (e.count != 0) {
            if (e.active) return;
            sw.deactivate(now, ev);
            sw.activate(i, now, ev);
            sw.switched_at = now ? now : 1;
            return;
        }
        // The same limit of 100 ms that press applies with guard.
        const bool quiet = e.disable_started != 0 && now - e.disable_started <= 100;
        e.disable_started = now ? now : 1;
        if (!quiet) ev.play_sound(sw.snd_empty, true);
    };
    // What goes beyond the threshold is carried on: 42 against 30 is one flick to the right and
    // leaves 12. The other axis is cleared, so drift across the flick doesn't add up to a second
    // one. x is tested first, and a sensitivity of 0 turns its axis off.
    if (mouse_sens.x > 0.0f && std::fabs(mouse_accum.x) >= mouse_sens.x) {
        const bool right = mouse_accum.x >= 0.0f;
        mouse_accum.x += right ? -mouse_sens.x : mouse_sens.x;
        mouse_accum.y = 0.0f;
        take(right ? 3 : 2);
    } else if (mouse_sens.y > 0.0f && std::fabs(mouse_accum.y) >= mouse_sens.y) {
        // Up goes through press as code 257, which is position 0; down goes through take. Both
        // follow the same rules for the lock, counts and the empty sound.
        const bool down = mouse_accum.y >= 0.0f;
        mouse_accum.y += down ? -mouse_sens.y : mouse_sens.y;
        mouse_accum.x = 0.0f;
        if (down)
            take(1);
        else
            sw.press(257, true, false, now, ev);
    }
    return sw.current != before;
}

void hud_weapon_panel::advance_slide(uint32_t now, bool map_mode) {
    // The signed test makes a clock that is behind slide_time count as no time passed.
    const float dt = float(int32_t(now - slide_time) > 0 ? now - slide_time : 0u) / 1000.0f;
    slide_time = now;
    if (slide_dir == 0.0f) return;
    // The speeds are shares per second: at 4 the screen is fully in after 250 ms.
    slide += slide_dir * (map_mode ? map_ribbon_show_speed : ribbon_show_speed) * dt;
    if (slide >= 1.0f) slide = 1.0f;
    // An opening screen can still be at 0 when no time has passed yet. Its direction has to
    // survive that, so the direction is cleared for closing alone.
    if (slide <= 0.0f) {
        slide = 0.0f;
        // Closed all the way; an opening screen starts from here.
        if (slide_dir < 0.0f) slide_dir = 0.0f;
    }
}

// Draws the selection screen at the slide's present share, also while it closes. The piece counts
// are set to 0 ahead of the early return, so a closed screen reports none.
uint32_t hud_weapon_panel::draw_selection(uint32_t width, uint32_t height, hud_text_out* out, uint32_t now,
                                          bool pad, hud_inventory_view* inv) {
    switcher_pieces = 0;
    ammo_ribbon_pieces = 0;
    ribbon_models = 0;
    if (slide <= 0.0f) return 0;
    const float kx = float(width) / 1024.0f, ky = float(height) / 768.0f;
    const float s = slide > 1.0f ? 1.0f : slide;
    uint32_t drawn = 0;
    // A virtual-space sprite placed in pixels at its rectangle moved by (dx, dy).
    const auto place = [&](const ui_sprite& from, float x, float y, float w, float h, float alpha) {
        ui_sprite p = from;
        p.set_scale_mode(3);
        p.set_h_alignment(0);
        p.set_v_alignment(0);
        p.wnd_rect[0] = x * kx, p.wnd_rect[1] = y * ky, p.wnd_rect[2] = w * kx, p.wnd_rect[3] = h * ky;
        if (p.draw(alpha)) ++drawn;
    };
    const float* t = background_top.base_wnd_rect;
    // At s 0 the picture is moved up by its lower edge and is just out of sight. One at y 0 and
    // 100 high stands at -75 when s is 0.25.
    place(background_top, t[0], t[1] - (1.0f - s) * (t[1] + t[3]), t[2], t[3], 1.0f);
    const float* b = background_bottom.base_wnd_rect;
    // Starts at 768, the lower edge of the space, and rises to its own place as s goes to 1.
    place(background_bottom, b[0], b[1] + (1.0f - s) * (768.0f - b[1]), b[2], b[3], 1.0f);
    // The ribbon's slots right to left from its base, each at its mark and scale.
    const hud_weapon_ribbon& r = top_ribbon;
    for (uint32_t i = 0; i < r.slot_count; ++i) {
        const weapon_ribbon_slot& slot = r.slots[i];
        const float w = r.slot_size.x * slot.scale, h = r.slot_size.y * slot.scale;
        // Index 0 is the rightmost. With a base of 20, slots 200 wide and a space of 10, index 1
        // starts at 594. The last term centres a scaled slot within its full width, so its
        // neighbours don't move.
        const float x = 1024.0f - r.base_position.x - float(slot.slot_idx + 1) * r.slot_size.x -
                        float(slot.slot_idx) * r.slots_space + (r.slot_size.x - w) * 0.5f;
        // The slots come in from above. The top edge doesn't depend on the scale, so a growing
        // slot extends downwards.
        const float y = r.base_position.y - (1.0f - s) * (r.base_position.y + r.slot_size.y);
        place(slot.slot_idx == 0 ? primary_frame : secondary_frame, x, y, w, h, slot.alpha * s);
        // selected is an index into slots, not a slot_idx; the two can differ.
        if (r.selected == int32_t(i)) place(r.selector, x, y, w, h, s);
        // The slot's weapon at 0.9 of its size, brighter as the slot grows.
        const float span = r.max_slot_scale - r.min_slot_scale;
        // The same share as in draw_boxes: 0 for the smallest scale, 1 for the largest or when
        // both are equal.
        float l = std::fabs(span) < 0.001f ? 1.0f : (slot.scale - r.min_slot_scale) / span;
        if (l < 0.0f) l = 1.0f;
        // Empty and disabled slots keep their frame but get no model. ribbon_models counts the
        // ones the view reports as drawn.
        if (inv && !slot.empty && slot.enabled &&
            inv->draw_model_of_kind(
                slot.slot_id, vec2f{(x + 0.5f * w) / 512.0f - 1.0f, (y + 0.5f * h) / 384.0f - 1.0f},
                vec2f{0.9f * w / 1024.0f, 0.9f * h / 768.0f},
                model_colour(unselect_color, select_color, l, slot.alpha * s),
                model_colour(unselect_att_color, select_att_color, l, slot.alpha * s), model_shader))
            ++ribbon_models;
    }
    // The whole info table with its counts, sliding in with the rest.
    hud_panel_frame f;
    f.width = width, f.height = height, f.out = out;
    // 7 asks for kit, mask and filter together. With panel_open set, missing ones are dimmed and
    // not red.
    drawn += info_table.draw(f, s, 7, false, false, true, false);
    f.now = now;
    f.pad_active = pad;
    // Without an inventory the ammunition ribbon isn't drawn and its count stays 0.
    if (inv) ammo_ribbon_pieces = ammo_ribbon.draw(f, *inv, s, 0, true, false);
    drawn += ammo_ribbon_pieces;
    switcher_pieces = fastdrop_switcher.draw(f, s, false, false, pad, *this);
    drawn += switcher_pieces;
    return drawn;
}

// Reads the settings in numbered groups, stopping at the first group that fails, and sets up the
// run-time state at the end. A false result can leave the panel partly old and partly new.
bool hud_weapon_panel::load(archive_stream& ar, hud_panel_world& world) {
    // 1-2: the frames and the panel's font.
    bool ok = read_sprite(ar, "primary_frame", primary_frame);
    ok = read_sprite(ar, "secondary_frame", secondary_frame) && ok;
    ok = read_sprite(ar, "magazine", magazine) && ok;
    ok = io(ar, "font_name", font_name) && ok;
    ok = io(ar, "font_size", font_size) && ok;
    ok = read_color(ar, "font_color", font_color) && ok;
    font = world.font_index(font_name);
    // 3: glows and icons.
    ok = io(ar, "mouse_sens", mouse_sens) && ok;
    ok = read_sprite(ar, "small_glow", small_glow) && ok;
    ok = read_sprite(ar, "small_glow2", small_glow2) && ok;
    ok = read_sprite(ar, "empty_icon", empty_icon) && ok;
    ok = read_sprite(ar, "active_ammo_frame_icon", active_ammo_frame_icon) && ok;
    ok = io(ar, "active_glow_scale", active_glow_scale) && ok;
    // 4: the active boxes.
    ok = io(ar, "active_right_screen_border", active_right_screen_border) && ok;
    ok = io(ar, "active_border", active_border) && ok;
    ok = io(ar, "active_wpn_slot_size", active_wpn_slot_size) && ok;
    ok = io(ar, "active_ammo_icon_height", active_ammo_icon_height) && ok;
    ok = io(ar, "active_wpn_v_pos", active_wpn_v_pos) && ok;
    ok = io(ar, "active_fadein", active_fadein) && ok;
    ok = io(ar, "active_fadeout", active_fadeout) && ok;
    ok = io(ar, "active_life_time", active_life_time) && ok;
    ok = io(ar, "active_short_life_time", active_short_life_time) && ok;
    // 5: speeds, colours and back alphas.
    ok = io(ar, "ribbon_show_speed", ribbon_show_speed) && ok;
    ok = io(ar, "map_ribbon_show_speed", map_ribbon_show_speed) && ok;
    ok = read_color(ar, "select_color", select_color) && ok;
    ok = read_color(ar, "unselect_color", unselect_color) && ok;
    ok = read_color(ar, "select_att_color", select_att_color) && ok;
    ok = read_color(ar, "unselect_att_color", unselect_att_color) && ok;
    ok = io(ar, "select_back_alpha", select_back_alpha) && ok;
    ok = io(ar, "unselect_back_alpha", unselect_back_alpha) && ok;
    // 6: the selection screen's camera tracks.
    ok = io(ar, "track", io_tagged(archive_string_kind::camera_track, track)) && ok;
    ok = io(ar, "track_civil", io_tagged(archive_string_kind::camera_track, track_civil)) && ok;
    if (!ok) return false;
    // The tracks go to the world after all values above have been read, and an empty name asks for
    // nothing.
    if (!track.empty()) world.precache_track(track);
    if (!track_civil.empty()) world.precache_track(track_civil);
    // 7: three sub-panels.
    {
        // The block's end closes the section before the next one is opened. A missing section, a
        // refused load and an archive error each end the panel's load.
        archive_io_section s = io_section(ar, 0, "top_ribbon");
        if (!s || !top_ribbon.load(*s) || s->failed()) return false;
    }
    {
        archive_io_section s = io_section(ar, 0, "ammo_ribbon");
        if (!s || !ammo_ribbon.load(*s) || s->failed()) return false;
    }
    {
        archive_io_section s = io_section(ar, 0, "fastdrop_switcher");
        if (!s || !fastdrop_switcher.load(*s, world) || s->failed()) return false;
    }
    // 8-10: sounds, backgrounds, the pad's reload key.
    ok = read_sound(ar, "open_sound", open_sound);
    ok = read_sound(ar, "close_sound", close_sound) && ok;
    ok = read_sprite(ar, "background_top", background_top) && ok;
    ok = read_sprite(ar, "background_bottom", background_bottom) && ok;
    ok = io(ar, "reload_key_xpad", reload_key_xpad) && ok;
    // An unknown key name gives 0 and doesn't fail the load.
    reload_key_code = hud_key_code_of(reload_key_xpad.c_str());
    if (!ok) return false;
    // 11: the info table and the light icon.
    {
        archive_io_section s = io_section(ar, 0, "info_table");
        // The info table sets itself to this panel as owner, for the frame it shares.
        if (!s || !info_table.load(*this, *s, world) || s->failed()) return false;
    }
    if (!read_sprite(ar, "light_icon", light_icon)) return false;
    // 12-13: owners, the run-time state, the previews' materials.
    top_ribbon.owner = ammo_ribbon.owner = info_table.owner = this;
    reset_state();
    // The selection screen's models use the first material, the weapon box's model the second.
    model_shader = world.request_shader("ui_model", "", "unknown");
    model_dirt_shader = world.request_shader("ui_model/dirt2=1", "ui\\ui_inventory_2", "unknown");
    return !ar.failed();
}

// Writes the keys load reads, in the same order. Run-time state such as running boxes, the slide
// and the selection isn't written, as load resets it.
void hud_weapon_panel::save(archive_stream& ar) const {
    write_sprite(ar, "primary_frame", primary_frame);
    write_sprite(ar, "secondary_frame", secondary_frame);
    write_sprite(ar, "magazine", magazine);
    write_value(ar, "font_name", font_name);
    write_value(ar, "font_size", font_size);
    write_color(ar, "font_color", font_color);
    write_value(ar, "mouse_sens", mouse_sens);
    write_sprite(ar, "small_glow", small_glow);
    write_sprite(ar, "small_glow2", small_glow2);
    write_sprite(ar, "empty_icon", empty_icon);
    write_sprite(ar, "active_ammo_frame_icon", active_ammo_frame_icon);
    write_value(ar, "active_glow_scale", active_glow_scale);
    write_value(ar, "active_right_screen_border", active_right_screen_border);
    write_value(ar, "active_border", active_border);
    write_value(ar, "active_wpn_slot_size", active_wpn_slot_size);
    write_value(ar, "active_ammo_icon_height", active_ammo_icon_height);
    write_value(ar, "active_wpn_v_pos", active_wpn_v_pos);
    write_value(ar, "active_fadein", active_fadein);
    write_value(ar, "active_fadeout", active_fadeout);
    write_value(ar, "active_life_time", active_life_time);
    write_value(ar, "active_short_life_time", active_short_life_time);
    write_value(ar, "ribbon_show_speed", ribbon_show_speed);
    write_value(ar, "map_ribbon_show_speed", map_ribbon_show_speed);
    write_color(ar, "select_color", select_color);
    write_color(ar, "unselect_color", unselect_color);
    write_color(ar, "select_att_color", select_att_color);
    write_color(ar, "unselect_att_color", unselect_att_color);
    write_value(ar, "select_back_alpha", select_back_alpha);
    write_value(ar, "unselect_back_alpha", unselect_back_alpha);
    // Copies, because io wants variables it can write to and this method is const.
    str_shared t = track, tc = track_civil;
    io(ar, "track", io_tagged(archive_string_kind::camera_track, t));
    io(ar, "track_civil", io_tagged(archive_string_kind::camera_track, tc));
    {
        archive_io_section s = io_section(ar, 0, "top_ribbon");
        top_ribbon.save(*s);
    }
    {
        archive_io_section s = io_section(ar, 0, "ammo_ribbon");
        ammo_ribbon.save(*s);
    }
    {
        archive_io_section s = io_section(ar, 0, "fastdrop_switcher");
        fastdrop_switcher.save(*s);
    }
    write_sound(ar, "open_sound", open_sound);
    write_sound(ar, "close_sound", close_sound);
    write_sprite(ar, "background_top", background_top);
    write_sprite(ar, "background_bottom", background_bottom);
    write_value(ar, "reload_key_xpad", reload_key_xpad);
    {
        archive_io_section s = io_section(ar, 0, "info_table");
        info_table.save(*s);
    }
    write_sprite(ar, "light_icon", light_icon);
}
