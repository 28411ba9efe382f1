// Writes the seed inputs of the control-list target: one menu holding a record of every class the
// factory makes and two it skips, compiled keyed and plain, each also cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/typed_data.h"

namespace {

std::string base(const char* name, const char* more) {
    return std::string("name : stringz = \"") + name +
           "\"\ntab_index : u8 = 1\nvisible : bool = true\nflags : u32 = 0\nposition_x : s32 = 100\n"
           "position_y : s32 = 100\nsize_x : s32 = 200\nsize_y : s32 = 40\nlayer : u8 = 0\nh_alignment : u8 "
           "= 0\n"
           "v_alignment : u8 = 0\nstyle : u32 = 0\ncommand : stringz = \"\"\nlevel_menu_event : s32 = 0\n"
           "color_scheme : u8 = 3\nalign_screen : u8 = 0\n" +
           more;
}

std::string sprite() {
    return "texture : texture, str_shared = \"ui\\\\t\"\nshader : shader, str_shared = \"ui_base\"\n"
           "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 16 16\nwnd_rect : vec4i = 0 0 16 16\n"
           "color : color, u32 = 0xFFFFFFFF\nscale : u32 = 3\nh_alignment : u8 = 0\nv_alignment : u8 = 0\n"
           "force_ready : bool = true\nicon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\n"
           "rotate : fp32 = 0\n";
}

std::string fonts() {
    return "font_text_size : fp32 = 24\nfont_sym_size : fp32 = 24\nfont_symt_size : fp32 = 24\n"
           "font_text_color : color, u32 = 0xFFFFFFFF\nfont_sym_color : color, u32 = 0xFFFFFFFF\n"
           "font_symt_color : color, u32 = 0xFFFFFFFF\ncaption : choose = \"$k\"\n";
}

std::string menu_source() {
    std::string frame;
    for (const char* n : {"border_left", "border_right", "border_line_down", "border_line_up",
                          "border_lu_corner", "border_ld_corner", "border_ru_corner", "border_rd_corner"})
        frame += std::string(n) + " : section {\n" + sprite() + "}\n";
    frame += "scale_mode : u8 = 3\ncolor : color, u32 = 0xFF102030\n";
    const std::string label = "font_color : color, u32 = 0xFFFFFFFF\nfont_name : choose = \"regular\"\n"
                              "font_size : u16 = 24\ncaption : choose = \"$k\"\n";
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
    };
    std::string s = "data \"menus\\\\fuzz.bin\" sized {\ncontrols : array \"rec_%04d\" {\n";
    for (const std::string& r : records)
        s += "{\n" + r + "}\n";
    return s + "}\n}\n";
}

bool write_seeds(const std::vector<std::string>& folders) {
    for (bool keyed : {true, false}) {
        std::vector<content::typed_data_file> files;
        content::error err;
        if (!content::compile_typed_data(menu_source(), "menu.txt", keyed, files, err) || files.empty()) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        const std::vector<uint8_t>& file = files[0].bytes;
        const std::string name = keyed ? "menu_keyed" : "menu_plain";
        if (!seed_file::write(folders[0], name, file)) return false;
        const std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
        if (!seed_file::write(folders[0], name + "_cut", cut)) return false;
    }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"ui_controls", {"corpus folder"}, &write_seeds});
