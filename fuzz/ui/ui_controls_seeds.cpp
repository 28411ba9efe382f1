// Writes the seed inputs of the control-list target: one menu holding a record of every class the
// factory makes and two it skips, compiled keyed and plain, each also cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/typed_data.h"

namespace {

// Builds the text of one control: the shared fields, with only the name filled in, then `more`,
// the fields of its own class. Nested controls go through here as well, so an arrow or a label
// inside a record carries the same position (100, 100) and size 200 by 40 as its owner. `more` is
// copied into the result before the return, which is why callers can pass c_str() of a temporary
// string.
std::string base(const char* name, const char* more) {
    // The explicit std::string makes each + a string concatenation; a literal added to a char
    // pointer would not compile. The shared fields end in a newline, so `more` starts on a line of
    // its own, and each fragment passed as `more` has to end in a newline too, because callers put
    // a closing brace straight after the result.
    return std::string("name : stringz = \"") + name +
           "\"\ntab_index : u8 = 1\nvisible : bool = true\nflags : u32 = 0\nposition_x : s32 = 100\n"
           "position_y : s32 = 100\nsize_x : s32 = 200\nsize_y : s32 = 40\nlayer : u8 = 0\nh_alignment : u8 "
           "= 0\n"
           "v_alignment : u8 = 0\nstyle : u32 = 0\ncommand : stringz = \"\"\nlevel_menu_event : s32 = 0\n"
           "color_scheme : u8 = 3\nalign_screen : u8 = 0\n" +
           more;
}

// Text of a bare picture section, used for the borders and centre of the framed box, the bar's
// texture and the gamma control's icon. It is placed inside a section without base(), so it has no
// name or tab index and brings its own alignment fields. It is not interchangeable with the `icon`
// fragment of menu_source(): the texture and shader here are typed as shared strings, there as
// stringz, and only this one has wnd_rect.
std::string sprite() {
    // Four backslashes in the C++ literal leave two in the source text handed to the content
    // compiler; the same holds for the other texture paths and for the menu's file name.
    return "texture : texture, str_shared = \"ui\\\\t\"\nshader : shader, str_shared = \"ui_base\"\n"
           "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 16 16\nwnd_rect : vec4i = 0 0 16 16\n"
           "color : color, u32 = 0xFFFFFFFF\nscale : u32 = 3\nh_alignment : u8 = 0\nv_alignment : u8 = 0\n"
           "force_ready : bool = true\nicon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\n"
           "rotate : fp32 = 0\n";
}

// Text fields of a caption that has three fonts, each with its own size and colour. It serves
// records 29 and 30 directly and the nested labels of the respawn, labels, players and chat
// records. The `label` fragment in menu_source() describes a different layout, with one font name
// and one u16 size.
std::string fonts() {
    return "font_text_size : fp32 = 24\nfont_sym_size : fp32 = 24\nfont_symt_size : fp32 = 24\n"
           "font_text_color : color, u32 = 0xFFFFFFFF\nfont_sym_color : color, u32 = 0xFFFFFFFF\n"
           "font_symt_color : color, u32 = 0xFFFFFFFF\ncaption : choose = \"$k\"\n";
}

// Assembles the whole menu as source text. Fragments shared by several classes are built first,
// then joined into one string per record, and last wrapped in the array the control list is read
// from. A change to a shared fragment therefore changes each record that uses it, and a fragment
// that depends on another, as `arrows` does on `icon`, must come after it.
std::string menu_source() {
    std::string frame;
    // Makes eight sections with the same picture, differing only in their name. The box record
    // adds a ninth, `center`, after the fields appended below.
    for (const char* n : {"border_left", "border_right", "border_line_down", "border_line_up",
                          "border_lu_corner", "border_ld_corner", "border_ru_corner", "border_rd_corner"})
        frame += std::string(n) + " : section {\n" + sprite() + "}\n";
    // Appended once, after the loop, since the scale mode and colour belong to the whole frame and
    // not to one border.
    frame += "scale_mode : u8 = 3\ncolor : color, u32 = 0xFF102030\n";
    // Single-font caption fields. font_size is u16 and font_name a `choose` here, while `text_box`
    // declares the same two names as fp32 and stringz, so neither fragment can replace the other.
    const std::string label = "font_color : color, u32 = 0xFFFFFFFF\nfont_name : choose = \"regular\"\n"
                              "font_size : u16 = 24\ncaption : choose = \"$k\"\n";
    // Picture fields for controls nested through base(): arrows, check marks, progress segments
    // and the slider's thumb. Rotation and fading speed are zero here; the icon record of type 7
    // spells out its own copy to have a rotation of 90 and a fading speed of 255.
    const std::string icon = "texture : stringz = \"ui\\\\t\"\nshader : stringz = \"ui_base\"\n"
                             "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 16 16\n"
                             "color : color, u32 = 0xFFFFFFFF\nscale : u32 = 1\nforce_ready : bool = true\n"
                             "icon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\n"
                             "rotate : fp32 = 0\nfading_speed : fp32 = 0\nfaded_color : color, u32 = 0\n";
    // Fields shared by the clickable records 3, 4, 5, 6, 8, 33 and 39. In each of them they follow
    // `label`, which supplies the caption and its font.
    const std::string dialog =
        "sound : sound = \"ui_click\"\ndialog_result : u32 = 7\ndraw_shortcut : bool = true\n"
        "font_text_color : color, u32 = 0xFFFFFFFF\nfont_sym_color : color, u32 = 0xFFFFFFFF\n"
        "font_symt_color : color, u32 = 0xFFFFFFFF\nfont_text_size : fp32 = 24\nfont_sym_size : fp32 = 24\n"
        "font_symt_size : fp32 = 24\nbackground_flags : u8 = 0\non_click : choose = \"next\"\n"
        "on_click_args : stringz = \"1\"\ncontext_action : u32 = 2\n";
    // Ties a control to a named option and to a handler for its change. Records 4, 5, 6 and 39 add
    // it after `dialog`.
    const std::string option = "option : stringz = \"volume\"\non_value_changed : stringz = \"changed\"\n";
    // Two complete nested controls, each with its own base() fields, followed by the spacing and
    // colours of the pair. The slider record does not use this fragment: its arrow sections have
    // the same names, but it adds a thumb and a range instead of these colours.
    const std::string arrows =
        "left_arrow : section {\n" + base("l", icon.c_str()) + "}\nright_arrow : section {\n" +
        base("r", icon.c_str()) +
        "}\nindent : fp32 = 150\nwidth : fp32 = 100\n"
        "unsel_arrow_color : color, u32 = 0xFF808080\nsel_arrow_color : color, u32 = 0xFFFFFF00\n";
    // Used after `arrows` in records 6 and 39; the segment is again a whole nested icon control.
    const std::string progress =
        "progress_height : u32 = 20\nsegment : section {\n" + base("seg", icon.c_str()) + "}\n";
    const std::string group =
        "particles_select : bool = false\nmarkers : bool = false\nmover : bool = true\n"
        "interval : fp32 = 10\nauto_layout : bool = true\nrotation : s32 = 0\n"
        "mover_speed : fp32 = 100\nmover_start : fp32 = 0\n"
        "disabled_marker_color : color, u32 = 0\nnormal_marker_color : color, u32 = 0\n"
        "selected_marker_color : color, u32 = 0\nhighlight_marker_color : color, u32 = 0\n"
        "background_color : color, u32 = 0x80FF0000\ndont_draw_grid : bool = false\n"
        "draw_enumeration : bool = true\n";
    // Multi-line text fields, shared by records 9, 10, 14 and 44 and by the hint nested in the
    // shop record. Records 10 and 14 append their own fields after it.
    const std::string text_box =
        "caption : stringz = \"$k\"\nfont_name : stringz = \"regular\"\n"
        "font_color : color, u32 = 0xFFFFFFFF\nfont_sym_color : color, u32 = 0xFFFFFFFF\n"
        "font_symt_color : color, u32 = 0xFFFFFFFF\nfont_size : fp32 = 24\n"
        "font_sym_size : fp32 = 24\nfont_symt_size : fp32 = 24\nline_spacing : u8 = 2\n"
        "draw_frame : bool = true\n";
    // Frame fields nested in the labels, players, chat and shop records. The fill record and the
    // bar's frame hold the same text written out in place, so a change here does not reach those
    // two.
    const std::string box = "lines_color : vec4i = 1 2 3 4\ncenter_color : vec4i = 5 6 7 8\n"
                            "line_width : fp32 = 1\ndraw_lines : bool = true\n";
    // Input fields of the chat record. The edit record of type 32 has its own copy so that it can
    // differ: it is numeric with a limit of 16 characters, where this one takes text up to 64.
    const std::string edit =
        "normal_color : color, u32 = 0xFFFFFFFF\nselected_color : color, u32 = 0\n"
        "disabled_color : color, u32 = 0\nblink_cursor_time : fp32 = 0.5\n"
        "input_delay : fp32 = 0\nmax_string_len : u32 = 64\npassword_chars : bool = false\n"
        "numeric : bool = false\n";
    // Not const, because the text ends inside an open `items` array that the following steps fill
    // and close. The background is 84 high, which is three rows of the item height 28, matching
    // the three items added below.
    std::string list_keys =
        "item_height : u32 = 28\nitem_offset : u32 = 10\nitem_indent : u32 = 40\n"
        "align_items_to_right : bool = false\nshow_scrollbar : bool = true\nshow_background : bool = true\n"
        "rotation_angle : s32 = -354\nhighlight_rect_color : color, u32 = 0\nactive_color : color, u32 = "
        "0xFF00FF00\n"
        "alt_font_name : choose = \"menu\"\nalt_font_size : u16 = 24\nlocked_color : color, u32 = "
        "0xFF808080\n"
        "background_texture : choose = \"ui\\\\list\"\nbackground_shader : stringz = \"ui_base\"\n"
        "background_color : color, u32 = 0x80000000\nbackground_rect : vec4i = 0 0 300 84\n"
        "background_item_shader : stringz = \"ui_base\"\nbackground_item_color : color, u32 = 0x40FFFFFF\n"
        "purchased_texture : choose = \"\"\npurchased_shader : stringz = \"\"\npurchased_rect : vec4i = 0 0 "
        "16 16\n"
        "hint_control : choose = \"hint\"\nhint_caption_control : choose = \"\"\nhint_img_control : choose = "
        "\"\"\n"
        "on_execute_item : choose = \"start\"\non_changed_item : choose = \"\"\non_draw_item : choose = "
        "\"\"\n"
        "items : array \"item_%04d\" {\n";
    // Writes three items whose index differs from their place in the array: the first in the file
    // has index 2, the second 0 and the third 1. Reading them thus covers a list whose indices are
    // not ascending.
    for (int i : {2, 0, 1})
        list_keys += "{\ncaption : choose = \"$k\"\nhint : choose = \"h\"\nimg : choose = \"\"\n"
                     "img_coord : vec4i = 0 0 1024 1024\nargument : stringz = \"a\"\nindex : u32 = " +
                     std::to_string(i) + "\n}\n";
    // Closes the `items` array; without it the braces of the whole menu would not balance.
    list_keys += "}\n";
    // Two nested labels, one for headers and one for values, then the indents between them. The
    // caption fields are added by the loop below.
    std::string stats =
        "base_header_label : section {\n" + base("h", label.c_str()) + "}\nbase_info_label : section {\n" +
        base("i", label.c_str()) +
        "}\nheader_indent : fp32 = 50\ninfo_indent : fp32 = 70\nheader_info_indent : fp32 = 30\n"
        "info_info_indent : fp32 = 20\ninfo_header_indent : fp32 = 40\n";
    // Uses each key twice, as the field's name and, behind a dollar sign, as its value: kills_str
    // becomes kills_str : choose = "$kills_str". The captions therefore all differ, and a key must
    // be spelled exactly as the field is.
    for (const char* k :
         {"round_up_str", "common_str", "position_str", "score_str", "kills_str", "death_str", "ratio_str",
          "best_str", "weapon_str", "class_str", "money_str", "earn_str", "spent_str", "total_str",
          "team_spent_str", "ywp_str", "profit_str", "achievments_str", "unlocks_str"})
        stats += std::string(k) + " : choose = \"$" + k + "\"\n";
    // One string per control, each opening with its type number. Types 0 and 12 consist of that
    // line alone, with no name or other fields, and type 257 repeats the body of type 1 under
    // another name. The values are small and distinct where that helps: the slider stands at 39 of
    // 78, the bar at 60 and 72 within 0 to 100. A new class needs its own entry here to appear in
    // the seeds; the order of entries is the order of records in the file, not that of the type
    // numbers.
    const std::string records[] = {
        "type : u32 = 1\n" + base("label", label.c_str()),
        "type : u32 = 7\n" +
            base("icon", "texture : stringz = \"ui\\\\t\"\nshader : stringz = \"ui_base\"\n"
                         "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 16 16\n"
                         "color : color, u32 = 0xFFFFFFFF\nscale : u32 = 1\nforce_ready : bool = true\n"
                         "icon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\n"
                         "rotate : fp32 = 90\nfading_speed : fp32 = 255\n"
                         "faded_color : color, u32 = 0\n"),
        "type : u32 = 0\n",
        "type : u32 = 12\n",
        "type : u32 = 13\n" + base("box", (frame + "center : section {\n" + sprite() + "}\n").c_str()),
        "type : u32 = 22\n" + base("fill", "lines_color : vec4i = 1 2 3 4\ncenter_color : vec4i = 5 6 7 8\n"
                                           "line_width : fp32 = 1\ndraw_lines : bool = true\n"),
        "type : u32 = 25\n" +
            base("bar", ("bar_frame : section {\n" +
                         base("frame", "lines_color : vec4i = 1 2 3 4\ncenter_color : vec4i = 5 6 7 8\n"
                                       "line_width : fp32 = 1\ndraw_lines : bool = true\n") +
                         "}\nmin_value : u32 = 0\nmax_value : u32 = 100\ncurrent : u32 = 60\nover_current : "
                         "u32 = 72\n"
                         "bar_texture : section {\n" +
                         sprite() +
                         "}\nover_color : vec4i = 0 0 255 255\nover_neg_color : vec4i = 255 0 0 255\n"
                         "color : vec4i = 0 255 0 255\ndesc_label : section {\n" +
                         base("desc", label.c_str()) + "}\ndesc_caption : choose = \"$k\"\n")
                            .c_str()),
        "type : u32 = 29\n" + base("caption", fonts().c_str()),
        "type : u32 = 30\n" +
            base("timed", (fonts() + "accrue : fp32 = 0.5\nttl : fp32 = 2\nfalloff : fp32 = 0.5\n").c_str()),
        "type : u32 = 257\n" + base("again", label.c_str()),
        "type : u32 = 2\n" + base("bind", (label + "bind : stringz = \"use\"\n").c_str()),
        "type : u32 = 3\n" + base("button", (label + dialog).c_str()),
        "type : u32 = 4\n" + base("check", (label + dialog + option + "checked_item : section {\n" +
                                            base("on", icon.c_str()) + "}\nunchecked_item : section {\n" +
                                            base("off", icon.c_str()) + "}\nindent : fp32 = 200\n")
                                               .c_str()),
        "type : u32 = 5\n" +
            base("value", (label + dialog + option + arrows + "encoded_value : bool = true\n").c_str()),
        "type : u32 = 6\n" + base("progress", (label + dialog + option + arrows + progress).c_str()),
        "type : u32 = 8\n" +
            base("key", (label + dialog +
                         "indent : fp32 = 200\nbind : stringz = \"use\"\nvalue_alignment : u8 = 1\n")
                            .c_str()),
        "type : u32 = 15\n" +
            base("timer", "time : fp32 = 2.5\non_timer_handler : stringz = \"next\"\nlooped : bool = true\n"),
        "type : u32 = 19\n" + base("group", group.c_str()),
        "type : u32 = 20\n" + base("slider", ("left_arrow : section {\n" + base("up", icon.c_str()) +
                                              "}\nright_arrow : section {\n" + base("down", icon.c_str()) +
                                              "}\nslider : section {\n" + base("thumb", icon.c_str()) +
                                              "}\nmin : u32 = 0\nmax : u32 = 78\ncurrent : u32 = 39\n"
                                              "steps : u32 = 10\norientation : bool = true\n")
                                                 .c_str()),
        "type : u32 = 31\n" +
            base("sound", "sound : sound = \"menu_theme\"\nsound_volume : fp32 = 0.5\nlooped : bool = true\n"
                          "accrue : fp32 = 0.5\nfalloff : fp32 = 1\n"),
        "type : u32 = 32\n" +
            base("edit",
                 (label + "normal_color : color, u32 = 0xFFFFFFFF\nselected_color : color, u32 = 0\n"
                          "disabled_color : color, u32 = 0\nblink_cursor_time : fp32 = 0.5\n"
                          "input_delay : fp32 = 0\nmax_string_len : u32 = 16\npassword_chars : bool = false\n"
                          "numeric : bool = true\n")
                     .c_str()),
        "type : u32 = 9\n" + base("text", text_box.c_str()),
        "type : u32 = 10\n" +
            base("paged",
                 (text_box + "number_hint : stringz = \"n\"\nnext_hint : stringz = \"x\"\n").c_str()),
        "type : u32 = 14\n" +
            base("tips", (text_box + "range : u8 = 5\nprefix : stringz = \"$tip\"\n").c_str()),
        "type : u32 = 43\n" +
            base("gamma", ("icons_indent : fp32 = 8\nicons_count : u32 = 4\ngamma_start : u8 = 8\n"
                           "gamma_step : u8 = 2\nicon : section {\n" +
                           sprite() + "}\n")
                              .c_str()),
        "type : u32 = 44\n" + base("scroll", text_box.c_str()),
        "type : u32 = 33\n" +
            base("respawn", (label + dialog +
                             "prefix : choose = \"$p\"\nsuffix : stringz = \"\"\nlocked : choose = \"$l\"\n"
                             "buy_respawn_label : section {\n" +
                             base("b", fonts().c_str()) + "}\nammo_icon : section {\n" +
                             base("a", ("ammo_prop : u32 = 5\nammo_type : u32 = 2\nlabel : section {\n" +
                                        base("n", label.c_str()) + "}\n")
                                           .c_str()) +
                             "}\nmoney_prop : u32 = 1\nresp_cost_prop : u32 = 2\nresp_summ_prop : u32 = 3\n"
                             "buy_string : choose = \"$buy\"\nbuy_string_gp : choose = \"$buy_gp\"\n")
                                .c_str()),
        "type : u32 = 34\n" + base("list", (label + list_keys).c_str()),
        "type : u32 = 35\n" +
            base("labels", ("quad_frame : section {\n" + base("q", box.c_str()) +
                            "}\nlabels : array \"rec_%04d\" {\n{\nlabel : section {\n" +
                            base("l", fonts().c_str()) + "}\nindent : fp32 = 4\nsource : u8 = 1\n}\n}\n")
                               .c_str()),
        "type : u32 = 36\n" + base("players", ("name_label : section {\n" + base("n", fonts().c_str()) +
                                               "}\nstate_label : section {\n" + base("s", fonts().c_str()) +
                                               "}\nframe : section {\n" + base("f", box.c_str()) +
                                               "}\nname_indent_x : fp32 = 4\nnames_indent_y : fp32 = 20\n"
                                               "state_indent : fp32 = 200\n")
                                                  .c_str()),
        "type : u32 = 37\n" +
            base("chat", (label + edit + "chat_frame : section {\n" + base("c", box.c_str()) +
                          "}\ntext_label : section {\n" + base("t", fonts().c_str()) + "}\n")
                             .c_str()),
        "type : u32 = 23\n" + base("ammo", ("ammo_prop : u32 = 5\nammo_type : u32 = 2\nlabel : section {\n" +
                                            base("n", label.c_str()) + "}\n")
                                               .c_str()),
        "type : u32 = 24\n" +
            base("rank", ("icon_color : vec4i = 255 255 255 255\nalways_selected : bool = false\n"
                          "rank_label : section {\n" +
                          base("r", label.c_str()) + "}\nperson_label : section {\n" +
                          base("p", label.c_str()) + "}\n")
                             .c_str()),
        "type : u32 = 27\n" +
            base("shop",
                 ("weapon_id : u32 = 3\nunlock_rank : u32 = 2\ncost : u32 = 100\nwpn_subclass : u8 = 1\n"
                  "frame : section {\n" +
                  base("f", box.c_str()) + "}\nhint : section {\n" + base("h", text_box.c_str()) +
                  "}\ncost_desc : section {\n" +
                  base("c", ("ammo_prop : u32 = 5\nammo_type : u32 = 2\nlabel : section {\n" +
                             base("n", label.c_str()) + "}\n")
                                .c_str()) +
                  "}\n")
                     .c_str()),
        "type : u32 = 38\n" + base("stats", stats.c_str()),
        "type : u32 = 39\n" + base("captioned", (label + dialog + option + arrows + progress).c_str()),
    };
    // Opens two blocks, the data file and its `controls` array, which the return below closes. The
    // %04d is plain text here, since nothing formats this string in C++; it reaches the content
    // compiler as written.
    std::string s = "data \"menus\\\\fuzz.bin\" sized {\ncontrols : array \"rec_%04d\" {\n";
    // Gives each record its own pair of braces, making it one element of the array. The records
    // already end in a newline, so the closing brace falls on a separate line.
    for (const std::string& r : records)
        s += "{\n" + r + "}\n";
    // The first brace ends the array and the second the data block.
    return s + "}\n}\n";
}

// Writes four files into folders[0]: menu_keyed, menu_keyed_cut, menu_plain and menu_plain_cut. It
// stops at the first failure and returns false, leaving in place whatever it had written by then.
// The folder is used without checking the count, so the caller must pass at least the one folder
// named in the registration.
bool write_seeds(const std::vector<std::string>& folders) {
    // Both forms are compiled from identical source text, so they hold the same controls and
    // differ only in the encoding.
    for (bool keyed : {true, false}) {
        // Declared inside the loop, so the second pass starts with an empty list and files[0]
        // cannot be the keyed result of the first.
        std::vector<content::typed_data_file> files;
        content::error err;
        // An empty result counts as a failure even when the compiler reports success, because
        // files[0] is read right after.
        if (!content::compile_typed_data(menu_source(), "menu.txt", keyed, files, err) || files.empty()) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        // A reference into `files`, valid until the end of this pass; the list must not be changed
        // while it is in use.
        const std::vector<uint8_t>& file = files[0].bytes;
        const std::string name = keyed ? "menu_keyed" : "menu_plain";
        if (!seed_file::write(folders[0], name, file)) return false;
        // Keeps the first half of the compiled bytes, rounded down: a file of 1001 bytes gives a
        // cut of 500. Cutting the bytes rather than the source matters, since the target then
        // meets data that ends in the middle of the menu instead of a shorter but complete one.
        const std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
        if (!seed_file::write(folders[0], name + "_cut", cut)) return false;
    }
    // Reached only when both forms and both of their cuts were written.
    return true;
}

} // namespace

// Constructing this object at program start is what makes the writer known; nothing else in this
// file refers to write_seeds. The list of folder descriptions has to match the indices the writer
// uses: one entry here, and only folders[0] there.
static const seed_file::registration registered_seeds({"ui_controls", {"corpus folder"}, &write_seeds});
