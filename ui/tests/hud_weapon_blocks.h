// The weapon panel's and the pickup notices' settings blocks, written for the HUD's tests: every
// key in file order, with the counts of the arrays and the few values a test turns chosen.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace hud_test {

// Builds the text of settings sections by joining strings, with this sprite section as the piece
// the larger ones repeat. The functions ending in _keys return a section's keys alone, and those
// ending in _block wrap them in the named section. Arguments are pasted in as they are, without
// escaping, so a quote or brace in one changes the structure of the text. Keys are written in file
// order, so a new key has to go in at its own place. A doubled backslash in the resulting text
// comes from four in the C++ literal.
inline std::string panel_sprite(const char* name, const char* color = "0xFFFFFFFF",
                                const char* wnd = "0 0 32 32") {
    // The std::string comes first so that each + joins strings; two character pointers cannot be
    // added.
    return std::string(name) +
           " : section {\ntexture : texture, str_shared = \"ui\\\\hud_bar\"\nshader : shader, str_shared = "
           "\"ui_base\"\ntechnics : stringz = \"\"\ntex_rect : vec4i = 0 0 4 16\nwnd_rect : vec4i = " +
           wnd + "\ncolor : color, u32 = " + color +
           "\nscale : u32 = 1\nh_alignment : u8 = 0\nv_alignment : u8 = 0\nforce_ready : bool = false\n"
           "icon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\nrotate : fp32 = 0\n}\n";
}

// The pointers are not copied, so what they point at must live until the text is built, and none
// may be null. Defaults give a complete block, and a test overrides just the fields it is about.
struct panel_block_options {
    uint32_t ribbon_slots = 3;
    uint32_t ammo_slots = 2;
    uint32_t switcher_slots = 4;
    // Four decimal numbers, because the key it fills is a vec4i. mouse_icon_color fills a sprite's
    // u32 colour and is written as one hex number instead; the two forms are not interchangeable.
    const char* font_color = "255 128 0 200";
    const char* font_name = "regular";
    const char* reload_key = "x_b";
    const char* track = "track_inv";
    const char* switch_anim = "";
    const char* mouse_icon_color = "0xFF102030";
};

// The block's body (its keys without the enclosing section).
inline std::string weapon_panel_keys(const panel_block_options& o = {}) {
    // Starts with keys that belong to the panel itself; the nested sections follow further down,
    // each opened and closed within this function.
    std::string s =
        panel_sprite("primary_frame") + panel_sprite("secondary_frame") + panel_sprite("magazine");
    s += std::string("font_name : stringz = \"") + o.font_name +
         "\"\nfont_size : fp32 = 20\nfont_color : vec4i = " + o.font_color + "\nmouse_sens : vec2f = 20 25\n";
    // The ammunition frame gets a colour other than the sprite default, so its quads can be told
    // from its neighbours' by colour.
    s += panel_sprite("small_glow") + panel_sprite("small_glow2") + panel_sprite("empty_icon") +
         panel_sprite("active_ammo_frame_icon", "0xFF00FFFF");
    // The unselected colour and both attachment colours have a different number in each channel,
    // so swapped channels or mixed-up keys show in a test's result.
    s += "active_glow_scale : vec2f = 1.2 1.2\nactive_right_screen_border : fp32 = 20\nactive_border : fp32 "
         "= 6\n"
         "active_wpn_slot_size : vec2f = 160 64\nactive_ammo_icon_height : fp32 = 40\n"
         "active_wpn_v_pos : fp32 = 600\nactive_fadein : u32 = 200\nactive_fadeout : u32 = 300\n"
         "active_life_time : u32 = 1000\nactive_short_life_time : u32 = 500\nribbon_show_speed : fp32 = 4\n"
         "map_ribbon_show_speed : fp32 = 8\nselect_color : vec4i = 255 255 255 255\n"
         "unselect_color : vec4i = 10 20 30 40\nselect_att_color : vec4i = 1 2 3 4\n"
         "unselect_att_color : vec4i = 5 6 7 8\nselect_back_alpha : fp32 = 0.9\nunselect_back_alpha : fp32 = "
         "0.5\n";
    // Only the first track follows the options; the civil one is the same in every block.
    s += std::string("track : camera_track, str_shared = \"") + o.track +
         "\"\ntrack_civil : camera_track, str_shared = \"\"\n";
    // Opens the section and, at its end, the slots array. Both stay open while the loop adds
    // records.
    s += "top_ribbon : section {\nbase_position : vec2f = 112 40\nslot_size : vec2f = 240 96\n"
         "min_alpha_mark : fp32 = 0.5\nmax_alpha_mark : fp32 = 1\nmin_slot_scale : fp32 = 0.8\n"
         "max_slot_scale : fp32 = 1\nslots_space : fp32 = 16\nchange_time : u32 = 200\n"
         "ammo_loaded_off : vec2f = 200 70\nfont_size : fp32 = 18\nchange_ctrl_delay : u32 = 300\n" +
         panel_sprite("stick_icon") + panel_sprite("stick_icon_ps") + panel_sprite("stick_icon_right") +
         panel_sprite("stick_icon_ps_right") + panel_sprite("selector") +
         "selector_offset : fp32 = 4\nbase_ctrl_pos : vec2f = 60 60\nsound : sound = \"ui\\\\change\"\n"
         "slots : array \"rec_%04d\" {\n";
    // Slot kinds in ribbon order. The default three slots get 2, 16 and 1; beyond five the list
    // starts again, so a sixth slot has kind 2 with index 5.
    static const uint32_t kinds[] = {2, 16, 1, 5, 7};
    for (uint32_t i = 0; i < o.ribbon_slots; ++i)
        s += "{\nslot_id : u8 = " + std::to_string(kinds[i % 5]) + "\nslot_idx : u8 = " + std::to_string(i) +
             "\nwpn_area : vec4f = 8 8 224 80\n}\n";
    // The first brace closes the slots array and the second the top_ribbon section; with one
    // missing, the keys that follow would land inside the ribbon.
    s += "}\n}\n";
    // The selected and unselected colours differ in the last number alone, 255 against 64.
    s += "ammo_ribbon : section {\naction_show_time : u32 = 2000\nspecial_action_show_time : u32 = 3000\n"
         "action_show_fade : u32 = 300\n" +
         panel_sprite("frame", "0xFFFFFFFF", "0 0 10 10") +
         "slot_size : vec2f = 100 48\nslot_base : vec2f = 0 560\nslot_indent : fp32 = 10\n"
         "select_speed : u32 = 250\nfont_size : fp32 = 18\nfont_position : vec2f = 90 30\n"
         "font_color : vec4i = 255 255 255 255\nicon_offset : vec2f = 8 8\n"
         "selected_color : vec4i = 255 255 255 255\nunselected_color : vec4i = 255 255 255 64\n"
         "gold_indent : fp32 = 6\naction_reload : choose = \"ui_reload\"\n"
         "action_reload_cont : choose = \"ui_reload_cont\"\naction_back_color : vec4i = 0 0 0 128\n"
         "ammo_slots : array \"rec_%04d\" {\n";
    // Both id and idx are the slot's number, while sdata starts at 100: the default two slots
    // carry 100 and 101.
    for (uint32_t i = 0; i < o.ammo_slots; ++i)
        s += "{\nid : u8 = " + std::to_string(i) + "\nidx : u8 = " + std::to_string(i) +
             "\nsdata : u32 = " + std::to_string(100 + i) + "\n}\n";
    s += "}\n}\n";
    // The mouse icon's colour and the switch animation's name come from the options; the other
    // sprites here use the defaults.
    s += "fastdrop_switcher : section {\n" + panel_sprite("dpad_icon") + panel_sprite("dpad_icon_ps") +
         panel_sprite("mouse_icon", o.mouse_icon_color) + panel_sprite("dpad_icon_back") +
         panel_sprite("dpad_icon_ps_back") + panel_sprite("mouse_icon_back") +
         panel_sprite("central_segment") + panel_sprite("central_glow") + panel_sprite("segment_ver") +
         panel_sprite("segment_hor") + "position : vec2f = 850 380\nswitch_color_anim : ref_coloranim = \"" +
         o.switch_anim +
         "\"\nswitch_blink_time : u32 = 300\ndisabled_color : vec4i = 128 128 128 160\n"
         "switch_mouse_time : u32 = 400\nfont_name : stringz = \"regular\"\nfont_size : fp32 = 16\n"
         "offset_segment : fp32 = 40\ndisable_color_anim : ref_coloranim = \"\"\ndisable_blink_time : u32 = "
         "300\n"
         "snd_empty : sound = \"ui\\\\empty\"\nslots : array \"rec_%04d\" {\n";
    // Index, id and position run in separate ranges, so one read in place of another is noticed:
    // slot 2 has index 2, id 12 and position 22. The position is a u8, so more than 236 slots
    // would not fit.
    for (uint32_t i = 0; i < o.switcher_slots; ++i)
        s += "{\nslot_idx : u8 = " + std::to_string(i) + "\nslot_id : u8 = " + std::to_string(10 + i) +
             "\nslot_position : u8 = " + std::to_string(20 + i) + "\nsound : sound = \"\"\n" +
             panel_sprite("icon") + "text_offset : vec2f = 20 21\nicon_offset : vec2f = 1 2\n}\n";
    s += "}\n}\n";
    // Back at the panel's own level. The two backgrounds are strips as wide as a 1024 by 768
    // layout: the top one covers y 0 to 160, the bottom one 608 to 768.
    s += "open_sound : sound = \"ui\\\\open\"\nclose_sound : sound = \"\"\n" +
         panel_sprite("background_top", "0xFF0000A0", "0 0 1024 160") +
         panel_sprite("background_bottom", "0xFF0000A0", "0 608 1024 160") +
         "reload_key_xpad : stringz = \"" + o.reload_key + "\"\n";
    // This section has no array, so its single closing brace is added in the same statement.
    s += "info_table : section {\naction_show_time : u32 = 2000\nspecial_action_show_time : u32 = 3000\n"
         "action_show_fade : u32 = 300\n" +
         panel_sprite("health") + panel_sprite("filter") +
         "frame_pos : vec2f = 40 620\nframe_size : vec2f = 300 100\nmedkit_pos : vec2f = 60 640\n"
         "filter_pos : vec2f = 160 640\ngasmask_pos : vec2f = 260 640\nfont_name : stringz = \"regular\"\n"
         "font_size : fp32 = 18\ncolor : vec4i = 255 255 0 255\ntext_indent : fp32 = 28\n" +
         panel_sprite("gasmask") + panel_sprite("gasmask_empty") + "}\n";
    // Comes after info_table has closed, so it is a key of the panel and not of the table.
    s += panel_sprite("light_icon");
    return s;
}

inline std::string weapon_panel_block(const panel_block_options& o = {}) {
    return "ui.ui_weapon : section {\n" + weapon_panel_keys(o) + "}\n";
}

// The frame's rectangle and slot_size are both 150 by 40, so change them together if a test relies
// on the frame filling its slot. The font must not be null, since it is joined to a string.
inline std::string shells_keys(const char* font = "regular") {
    return panel_sprite("frame", "0xFF202850", "0 0 150 40") +
           "slot_size : vec2f = 150 40\nfont_color : vec4i = 255 160 0 255\nfont_name : stringz = \"" + font +
           "\"\nslot_life_time : u32 = 2000\nslot_fadeout : u32 = 500\n";
}

// Hands the font on, so a test can vary it without writing the section by hand.
inline std::string shells_block(const char* font = "regular") {
    return "ui.ui_shells : section {\n" + shells_keys(font) + "}\n";
}

// The pad's devices popup: every key in file order, with action icons for the actions named.
inline std::string gpad_popup_keys(std::initializer_list<const char*> actions = {"gasmask", "medkit"}) {
    std::string s;
    // The order of this list is the order of the keys in the text, so it is not free to be sorted.
    for (const char* n : {"central_segment", "central_glow", "dpad_icon", "dpad_icon_back", "buttons_icon",
                          "buttons_icon_back", "dpad_icon_ps", "dpad_icon_ps_back", "buttons_icon_ps",
                          "buttons_icon_ps_back"})
        s += panel_sprite(n);
    // Positions are laid out around x = 512: the two control positions lie 212 to either side, at
    // 300 and 724, and the label starts at 412 with a width of 200.
    s +=
        "devices_popup : section {\nbase_lctrl_pos : vec2f = 300 540\nbase_rctrl_pos : vec2f = 724 540\n"
        "labels_indent : fp32 = 28\nfade_in_time : u32 = 150\nfade_out_time : u32 = 250\n}\n"
        "desc_label : section {\nname : stringz = \"popup_desc\"\ntab_index : u8 = 0\nvisible : bool = true\n"
        "flags : u32 = 0x0\nposition_x : s32 = 412\nposition_y : s32 = 620\nsize_x : s32 = 200\n"
        "size_y : s32 = 24\nlayer : u8 = 0\nh_alignment : u8 = 1\nv_alignment : u8 = 0\nstyle : u32 = 0\n"
        "command : stringz = \"\"\nlevel_menu_event : s32 = 0\ncolor_scheme : u8 = 3\nalign_screen : u8 = 0\n"
        "font_color : color, u32 = 0xFFE6E6E6\nfont_name : choose = \"menu\"\nfont_size : u16 = 18\n"
        "caption : choose = \"\"\n}\n"
        "color_on : vec4i = 70 230 70 255\ncolor_off : vec4i = 230 230 230 255\n"
        "color_disable : vec4i = 90 90 90 255\ndisable_blink_color : vec4i = 255 60 60 255\n"
        "disable_blink_time : u32 = 800\ndisable_color_anim : ref_coloranim = \"\"\n"
        "devices_draw_delay : u32 = 50\naction_icons : array \"rec_%04d\" {\n";
    // Ids follow the order of the list, not the names: the default gives gasmask 0 and medkit 1,
    // and swapping them swaps the ids. An empty list leaves an empty array.
    int id = 0;
    for (const char* a : actions)
        s += "{\n" + panel_sprite("icon") + panel_sprite("off_icon") + panel_sprite("disable_icon") +
             "id : u8 = " + std::to_string(id++) + "\naction : stringz = \"" + a +
             "\"\nhide_if_wpn_active : bool = false\n}\n";
    // One brace is enough here: the array sits directly among the popup's keys, with no section of
    // its own around it.
    s += "}\n";
    // Both tables get the same text apart from the name, including the position, so their
    // rectangles coincide. Each is centred on x = 512, as 452 + 120 / 2.
    for (const char* t : {"gas_table", "health_table"})
        s += std::string(t) +
             " : section {\nposition : vec2f = 452 600\nsize : vec2f = 120 32\ntext_offset : vec2f = 60 16\n"
             "font_size : fp32 = 20\nfont_color : vec4i = 255 255 255 255\nfont_name : stringz = "
             "\"regular\"\n" +
             panel_sprite("icon") + "frame_color : vec4i = 255 255 255 160\n}\n";
    s += panel_sprite("table_frame");
    // The warning blinks over 1000 and the disabled state above over 800, so a test can tell which
    // of the two times was used.
    s += "open_popup_snd : sound = \"ui\\\\open\"\nclose_popup_snd : sound = \"\"\n"
         "font_color : vec4i = 255 255 255 255\nfont_size : fp32 = 18\ntext_offset : fp32 = 4\n"
         "font_name : stringz = \"regular\"\naction_show_time : u32 = 4000\naction_show_fade : u32 = 500\n"
         "warning_blink_time : u32 = 1000\nwarning_color_anim : ref_coloranim = \"\"\n"
         "warning_sound : sound = \"ui\\\\warn\"\n";
    return s;
}

// Takes no action list, so the section always has the two default icons. A test that needs others
// wraps gpad_popup_keys in the section itself.
inline std::string gpad_popup_block() {
    return "ui.ui_popup_gpad_menu : section {\n" + gpad_popup_keys() + "}\n";
}

} // namespace hud_test
