// The shop windows' settings blocks as the content compiler reads them: every key of the weapon
// dialog, the bars' sections and the window's own keys.
#pragma once

#include <initializer_list>
#include <string>

namespace shop_test {

// With a null name the keys come without a section around them, so that a caller can place a
// sprite's keys directly in its own section. The rectangle and colour are pasted in as text and
// have to be valid values for the content compiler.
inline std::string sprite(const char* name, const char* rect = "0 0 32 32",
                          const char* colour = "0xFFFFFFFF") {
    // The first literal becomes a std::string because + can't join two plain literals. The four
    // backslashes end up as two in the block, where they are an escape again.
    std::string keys = std::string("texture : texture, str_shared = \"ui\\\\t\"\n") +
                       "shader : shader, str_shared = \"ui_base\"\ntechnics : stringz = \"\"\n"
                       "tex_rect : vec4i = 0 0 4 16\nwnd_rect : vec4i = " +
                       rect + "\ncolor : color, u32 = " + colour +
                       "\nscale : u32 = 1\nh_alignment : u8 = 0\nv_alignment : u8 = 0\n"
                       "force_ready : bool = false\nicon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\n"
                       "flip_tc : u8 = 0\nrotate : fp32 = 0\n";
    return name ? std::string(name) + " : section {\n" + keys + "}\n" : keys;
}

// The name serves as both the section's name and its name key. Only x and the caption vary; the
// hint row test sorts by that x, while y stays at 730 for every label.
inline std::string label(const char* name, int x, const char* key) {
    return std::string(name) + " : section {\nname : stringz = \"" + name +
           "\"\ntab_index : u8 = 255\nvisible : bool = true\nflags : u32 = 0\nposition_x : s32 = " +
           std::to_string(x) +
           "\nposition_y : s32 = 730\nsize_x : s32 = 160\nsize_y : s32 = 24\nlayer : u8 = 0\n"
           "h_alignment : u8 = 0\nv_alignment : u8 = 0\nstyle : u32 = 0\ncommand : stringz = \"\"\n"
           "level_menu_event : s32 = 0\ncolor_scheme : u8 = 3\nalign_screen : u8 = 0\n"
           "font_text_size : fp32 = 20\nfont_sym_size : fp32 = 20\nfont_symt_size : fp32 = 20\n"
           "font_text_color : color, u32 = 0xFFFFFFFF\nfont_sym_color : color, u32 = 0xFFFFFFFF\n"
           "font_symt_color : color, u32 = 0xFFFFFFFF\ncaption : choose = \"" +
           key + "\"\n}\n";
}

// The dialog's keys; label_x gives the hint labels' x in their order (exit first).
inline std::string dialog_keys(const int (&label_x)[11], const char* blink_time = "1000") {
    // Entry i takes label_x[i], so this order and the caller's positions belong together: exit is
    // first and buy seventh. The parameter is a reference to an array of exactly 11, so a list of
    // another length doesn't compile.
    static const char* const labels[11][2] = {
        {"exit_label", "$e"},       {"select_label", "$s"},    {"change_label", "$c"},
        {"change_label_c", "$cc"},  {"uninstall_label", "$u"}, {"install_label", "$i"},
        {"buy_label", "$b <cost>"}, {"buy_label_c", "$bc"},    {"sell_label", "$sl"},
        {"info_show_label", "$is"}, {"info_hide_label", "$ih"}};
    // The first sprite has no name, so its keys stand loose in the dialog's own section; the other
    // two get sections.
    std::string s = sprite(nullptr, "0 0 24 24") + sprite("magazine") + sprite("lmagazine");
    // The 300 in wpn_desc_fc is above 255 on purpose of the colour check, which expects its low
    // byte. The 520 and 32 of back_frame_area_name give the strip's bottom at 552, from which the
    // layout test works out the text's y of 560.
    s += "wpn_desc : section {\nwpn_desc_fs : fp32 = 18\nwpn_desc_fc : vec4i = 300 220 200 255\n"
         "wpn_desc_fa : vec4f = 40 560 600 120\n" +
         sprite("background") +
         "bars_area : vec4f = 0 400 1024 140\nback_frame_area : vec4f = 24 0 0 140\n"
         "back_frame_area_name : vec4f = 24 520 0 32\n" +
         sprite("glow") + "}\n";
    for (int i = 0; i < 11; ++i)
        s += label(labels[i][0], label_x[i], labels[i][1]);
    s += "common_font : stringz = \"regular\"\nlabels_indent : fp32 = 24\n";
    // The loop puts "undefined" last, which makes it caption 6, the one used for an index outside
    // the list.
    for (const char* c : {"optics", "barrel", "base", "ammo", "misc", "installed", "undefined"})
        s += std::string(c) + "_caption : choose = \"$" + c + "\"\n";
    s += "player_ammo : section {\n" + sprite("background") + sprite("ammo_icon") +
         "position : vec2f = 940 24\nsize : vec2f = 140 96\n" + label("ammo_value", 0, "") + sprite("glow") +
         "}\n";
    s += "text_locator : stringz = \"text_locator\"\nprice_text_size : fp32 = 0.05\n"
         "price_text_color : vec4i = 255 220 120 255\ntrack : camera_track, str_shared = \"shop_cam\"\n";
    // This is the order of the window's corners array, 0 to 4, which the marker test indexes:
    // corner_new is 3 and corner_new_selected is 4.
    for (const char* c :
         {"corner_enabled", "corner_disabled", "corner_dlc", "corner_new", "corner_new_selected"})
        s += sprite(c, "0 0 12 12");
    // Every colour gets its own red value, so that no two keys can be swapped unnoticed: enabled
    // gives 1 and 2, disabled 3 and 4, dlc 5 and 6, new 7 and 8.
    int n = 0;
    for (const char* c : {"enabled", "disabled", "dlc", "new"})
        for (const char* ai : {"_a_color", "_i_color"}) {
            ++n;
            s += std::string("corner_") + c + ai + " : vec4i = " + std::to_string(n) + " 0 0 255\n";
        }
    s += "disable_color_anim : ref_coloranim = \"\"\ndisabled_color : vec4i = 255 40 40 255\n"
         "disable_blink_time : u32 = " +
         std::string(blink_time) + "\n";
    return s;
}

// A slot bar's keys (its slots 160 x 96, shrunk to 0.7).
inline std::string bar_keys() {
    // Only keys are returned, with no section header, because the same set goes into every bar's
    // section and also into the bar nested in the ammunition row. The caller writes the header and
    // the closing brace.
    std::string s =
        "base_pos : vec2f = 980 560\nbase_slot_size : vec2f = 160 96\nmax_slot_scale : fp32 = 1\n"
        "min_slot_scale : fp32 = 0.7\nslots_space : fp32 = 12\n" +
        sprite("wpn_slot_frame") +
        "slot_cost_font : stringz = \"hud\"\nslot_cost_size : fp32 = 18\n"
        "slot_cost_color : vec4i = 255 220 120 255\nslot_cost_color_inact : vec4i = 160 140 90 255\n"
        "slot_cost_pos : vec2f = 8 70\nslot_caption_pos : vec2f = 8 4\nslot_icon_offset : vec2f = 0 0\n"
        "base_slot_data : section {\nmagazine_pos : vec2f = 120 70\nlmagazine_pos : vec2f = 132 70\n"
        "loaded_ammo_pos : vec2f = 100 70\ntotal_ammo_pos : vec2f = 140 70\ndraw_flags : u8 = 0x20\n"
        "ammo_font_color : vec4i = 255 255 255 255\n}\n";
    s += label("description_label", 40, "") + label("description_label_c", 40, "") +
         label("description_name", 40, "");
    s += "has_add_info : bool = true\nspecial_alignment : bool = false\n"
         "unselected_wpn_color : vec4i = 160 160 160 255\nunselected_att_color : vec4i = 140 140 140 255\n"
         "unselected_back_alpha : fp32 = 0.5\nselected_wpn_color : vec4i = 255 255 255 255\n"
         "selected_att_color : vec4i = 255 255 255 255\nselected_back_alpha : fp32 = 1\n";
    for (const char* n : {"scroll_arrow", "scroll_back", "scroll_glow", "empty_icon"})
        s += sprite(n);
    return s;
}

// A context menu listing keys in order; extra records go after them as they are.
inline std::string menu_block(const char* name, std::initializer_list<const char*> keys,
                              const std::string& extra = "") {
    // Each key gives a record its key string and, with "$m_" in front, its text. Of {"sell",
    // "trade"}, the second record gets index 1, text "$m_trade" and key "trade".
    std::string s = std::string(name) +
                    " : section {\nfont_name : stringz = \"hud\"\nback_act_color : vec4i = 120 90 50 230\n"
                    "back_inact_color : vec4i = 60 45 30 200\ntext_act_color : vec4i = 255 255 255 255\n"
                    "text_inact_color : vec4i = 200 200 200 255\nfont_size : fp32 = 18\n"
                    "item_size : vec2f = 140 28\nmenu_direction : bool = false\n" +
                    sprite("background") + sprite("act_background") +
                    "big_glow_scale : vec2f = 1.2 1.4\nsmall_glow_scale : vec2f = 1.05 1.1\n" +
                    sprite("glow") + sprite("item_picture_new") + "items : array \"rec_%04d\" {\n";
    int i = 0;
    for (const char* k : keys)
        s += "{\nindex : u8 = " + std::to_string(i++) + "\ntext : choose = \"$m_" + k +
             "\"\nkey : stringz = \"" + k + "\"\n}\n";
    // The extra text goes inside the array, before its closing brace. Its records aren't counted
    // by i, so they bring their own index and braces.
    return s + extra + "}\n}\n";
}

// The button and caption names are fixed, which lets several dialogs share a bar as long as their
// section names differ. The format goes between quotes as it is, so a quote or backslash in it has
// to be escaped by the caller.
inline std::string confirm_block(const char* name, const char* format, int flags = 0) {
    return std::string(name) + " : section {\n" + label("confirm_button", 380, "$yes") +
           label("cancel_button", 560, "$no") + label("caption1", 340, "") + sprite("background") +
           "format_string : stringz = \"" + format +
           "\"\ntrade_in : stringz = \"\"\ntrade_in_plus : stringz = \"\"\nflags : u8 = " +
           std::to_string(flags) + "\n}\n";
}

// The own-weapons bar's and the trader bar's sections.
inline std::string own_bar_block() {
    // The two menus differ in more than name: the charity one has "replace" as its second entry,
    // so trade, buy and custom have indices one higher there.
    return "base_wpn_bar_single : section {\n" + bar_keys() +
           menu_block("context_menu", {"sell", "trade", "buy", "custom"}) +
           menu_block("context_menu_charity", {"sell", "replace", "trade", "buy", "custom"}) +
           confirm_block("sell_dialog", "$sell_q") + "}\n";
}

inline std::string trader_bar_block() {
    return "single_trader_bar : section {\n" + bar_keys() + "wpn_group : u32 = 0\n" +
           confirm_block("buy_dialog", "$buy_q") + "}\n";
}

inline std::string change_bar_block() {
    return "change_wpn_bar : section {\n" + bar_keys() + "wpn_group : u32 = 0\n" +
           confirm_block("change_dialog", "$change_q") + "change_wpn_slot_pos : vec2f = 300 420\n}\n";
}

// The ammunition window's group row (groups 0 to count - 1) and its rounds' row.
inline std::string group_bar_block(int groups = 3) {
    std::string s = "base_trader_bar : section {\n" + bar_keys() + "group_slots : array \"rec_%04d\" {\n";
    // Id and caption use the same number, so group 2 is captioned "$g2". A count of 0 leaves a
    // valid array without records.
    for (int i = 0; i < groups; ++i)
        s += "{\nid : u32 = " + std::to_string(i) + "\n" + sprite("icon") + "slot_caption : choose = \"$g" +
             std::to_string(i) + "\"\n}\n";
    return s + "}\n}\n";
}

inline std::string ammo_bar_block() {
    // The inner bar has the full key set again and is closed before ammo_bue_delay, which
    // therefore belongs to the outer section.
    return "ammo_trader_bar : section {\n" + bar_keys() + "ammo_wpn_bar : section {\n" + bar_keys() +
           "}\nammo_bue_delay : u32 = 200\n}\n";
}

// The row of one attachment kind: kind 5 mixed, kind 1 single; kind 1's default (id 3) stands in
// when id 0 is missing.
inline std::string customize_bar_block(int desc_count = 2) {
    std::string s = "customize_bar : section {\n" + bar_keys() + confirm_block("buy_dialog", "$att_buy_q") +
                    confirm_block("replace_dialog", "$att_replace_q") +
                    confirm_block("change_dialog", "$att_remove_q") + "desc_array : array \"rec_%04d\" {\n";
    static const char* const descs[2] = {
        "id : u8 = 5\ncaption : choose = \"$kind5\"\nmixed : bool = true\n",
        "id : u8 = 1\ncaption : choose = \"$kind1\"\nmixed : bool = false\n"};
    // The second condition keeps the index inside the two-entry table, so a larger count still
    // gives two records. A count of 1 leaves kind 5 alone, and kind 1 then has no description.
    for (int i = 0; i < desc_count && i < 2; ++i)
        s += std::string("{\n") + descs[i] + "}\n";
    return s + "}\nchange_wpn_slot_pos : vec2f = 300 420\nchange_def_att : array \"rec_%04d\" "
               "{\n{\natt_group : u8 = "
               "1\natt_check : u32 = 0\natt_set : u32 = 3\n}\n}\n}\n";
}

// The kinds a weapon's customisation lists: 5 and 1, kind 5 twice.
inline std::string customization_bar_block() {
    std::string s =
        "customization_wpn_bar : section {\n" + bar_keys() + "customization_slots : array \"rec_%04d\" {\n";
    // The second 5 repeats the id and caption of the first, so a reader has to cope with one kind
    // in two slots rather than treat the id as unique.
    for (int kind : {5, 1, 5})
        s += "{\nid : u8 = " + std::to_string(kind) + "\n" + sprite("icon") +
             "slot_caption : choose = \"$kind" + std::to_string(kind) + "\"\n}\n";
    return s + "}\nchange_wpn_slot_pos : vec2f = 300 420\n}\n";
}

inline std::string trade_window_block(const char* name, bool bullet,
                                      const char* bottom_rect = "0 0 1024 100") {
    // The positions are distinct and rise by 10 in label order, so sorting by x has a single
    // answer: exit 40, select 50, buy 100, info_hide 140.
    static const int xs[11] = {40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140};
    std::string s = std::string(name) + " : section {\n" + dialog_keys(xs);
    static const char* const exchange[] = {"base_trader_bar", "ammo_trader_bar", "fast_trader_bar",
                                           "surv_trader_bar"};
    if (bullet) {
        s += group_bar_block() + ammo_bar_block();
        // Only the last two names are used here. The first two bars have keys of their own and
        // were written by their builders above, while these two consist of the common keys alone.
        for (int i = 2; i < 4; ++i)
            s += std::string(exchange[i]) + " : section {\n" + bar_keys() + "}\n";
    } else {
        // customization_bar_block goes in unchanged, and the missing-section test relies on that
        // when it finds and cuts out the same text.
        s += own_bar_block() + trader_bar_block() + change_bar_block() + customization_bar_block() +
             customize_bar_block();
    }
    s += sprite("background_top", "0 0 1024 512", "0xFF281E14") +
         sprite("background_bottom", bottom_rect, "0xFF281E14");
    // Only the bullet exchange window has these two hints; its round trip checks that "$bh" is
    // still there after saving.
    if (bullet) s += "sell_label_hint : stringz = \"$sh\"\nbuy_label_hint : stringz = \"$bh\"\n";
    return s + "}\n";
}

} // namespace shop_test
