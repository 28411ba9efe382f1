// Writes the seed inputs of the script fuzz targets: graphs of the test classes compiled by the
// content compiler in every stored form (plain and keyed, versions 4, 13 and 20, numbered sections),
// some cut short, and their source texts with the option byte the text target reads first.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/script_graph.h"

namespace {

// Each text holds a single script, since write_seeds stores only out[0]. The first three cover
// edges of the syntax: a script without blocks, a link given twice, a group without attributes,
// and links that name -1 or 7.
const char* const sources[] = {
    "script \"empty\" {\n}\n",
    "script \"chain\" {\n block \"test/fan\" { }\n block \"test/counting action\" {\n  value : u32 = 3\n }\n"
    " block \"test/fan\" { }\n link 0 0 1 0\n link 1 1 2 0\n link 0 1 2 1\n link 0 1 2 1\n}\n",
    "script \"groups\" {\n group \"g\" position 1 2 3 4 entity_refs container 0\n group \"h\"\n"
    " block \"test/fan\" { }\n block \"test/fan\" { }\n link 0 2 1 1\n link 1 0 -1 0\n link 0 7 1 0\n}\n",
    // The event triggers and a graph path of a ring with a chord, linked as the menu level's walker.
    "script \"triggers\" {\n"
    " block \"triggers/auto_save_info\" {\n  active : bool = true\n }\n"
    " block \"actions/graph_path\" {\n  path_length_0 : u8 = 2\n  path_length_1 : u8 = 9\n"
    "  path_length_2 : u8 = 0\n  path_length_3 : u8 = 1\n  vertices_count : u32 = 4\n"
    "  vertices : array \"rec_%04d\" {\n   {\n    name : stringz = \"a\"\n    edges : flags32 = 0xE\n   }\n"
    "   {\n    name : stringz = \"b\"\n    edges : flags32 = 4\n   }\n"
    "   {\n    name : stringz = \"c\"\n    edges : flags32 = 8\n   }\n"
    "   {\n    name : stringz = \"d\"\n    edges : flags32 = 0\n   }\n  }\n }\n"
    " block \"triggers/net/state\" {\n  active : bool = false\n }\n"
    " block \"triggers/anim event\" {\n  active : bool = true\n  entity : entity_link, uobject_link = 7\n"
    "  event : stringz = \"step\"\n }\n"
    " block \"triggers/engine/signal\" {\n  active : bool = true\n  signal : stringz = \"open\"\n }\n"
    " block \"triggers/stop_script\" {\n  active : bool = true\n }\n"
    " block \"triggers/net/net_signin\" {\n  active : bool = true\n }\n"
    " block \"triggers/net/xbox_session\" {\n  active : bool = true\n }\n"
    " link 0 1 1 6\n link 0 1 1 8\n link 0 1 1 0\n link 1 0 5 0\n}\n",
    // The logic blocks, with stored counts above their outputs, chained as the menu level's logic.
    "script \"logic\" {\n"
    " block \"logic/counter\" {\n  value : s32 = 1\n }\n"
    " block \"logic/counter ref\" {\n  value : s32 = 3\n  reference : s32 = 3\n }\n"
    " block \"logic/random-chooser-2\" {\n  quant : u8 = 2\n  prob_count : u8 = 3\n  prob0 : fp32 = 1\n"
    "  prob1 : fp32 = 0\n  prob2 : fp32 = 0.5\n }\n"
    " block \"logic/adv/randomex-2\" {\n  quant : u8 = 2\n  states_count : u8 = 3\n  on_0 : bool = true\n"
    "  wgt_0 : u8 = 2\n  on_1 : bool = false\n  wgt_1 : u8 = 1\n  on_2 : bool = true\n  wgt_2 : u8 = 9\n }\n"
    " block \"logic/random-5\" {\n  quant : u8 = 5\n }\n"
    " block \"logic/switch-2\" {\n  quant : u8 = 2\n  type : u8 = 1\n }\n"
    " block \"logic/select-3\" {\n  quant : u8 = 3\n  same_selected_allowed : bool = true\n }\n"
    " block \"logic/delay\" {\n  min : u32 = 0\n  max : u32 = 0\n  dflags : bool8 = 2\n }\n"
    " block \"logic/locker_base\" {\n  flags : bool8 = 2\n }\n"
    " block \"triggers/game/take_cover\" {\n  active : bool = true\n }\n"
    " block \"entities/entity labeled\" {\n  label : stringz = \"lamp\"\n }\n"
    " link 7 0 0 2\n link 0 0 5 0\n link 5 0 8 0\n link 8 0 6 3\n link 2 1 1 0\n link 8 0 9 2\n"
    " link 9 0 10 0\n}\n",
};

// Five sources in twelve forms make 60 numbered bases. Each base gives a whole and a cut binary in
// the first folder and a text seed in the second, 180 files in all. The first failure ends the run
// and leaves the files already written.
bool write_seeds(const std::vector<std::string>& folders) {
    int n = 0;
    for (const char* src : sources) {
        for (uint8_t form = 0; form < 16; ++form) {
            // Bits 2 and 3 choose the version. With both set the expression below would give 20,
            // just as with neither, so those four forms would only repeat others.
            if ((form & 12) == 12) continue;
            content::script_options o;
            // Bit 0 is keyed and bit 1 numbered sections. Form 6 is plain, numbered, version 4;
            // form 9 is keyed, unnumbered, version 13. The script text target decodes its first
            // byte in the same way, so a change here has to be made there too.
            o.keyed = form & 1;
            o.numbered_sections = form & 2;
            o.version = (form & 12) == 4 ? 4 : (form & 12) == 8 ? 13 : 20;
            std::vector<content::script_file> out;
            content::error err;
            if (!content::compile_scripts(src, "seed", o, out, err)) {
                std::fprintf(stderr, "%s\n", err.text().c_str());
                return false;
            }
            const std::string base = std::to_string(n++);
            const std::vector<uint8_t>& b = out[0].bytes;
            if (!seed_file::write(folders[0], base, b)) return false;
            // The product is taken before the division, so 100 bytes keep 66. The cut falls
            // wherever that lands, with no regard to record borders.
            if (!seed_file::write(folders[0], base + "_cut",
                                  std::vector<uint8_t>(b.begin(), b.begin() + long(b.size()) * 2 / 3)))
                return false;
            // One byte holding the form, which makes the text target compile this source with the
            // same options as the binary seed. The round brackets matter: braces would make two
            // bytes, 1 and the form.
            std::vector<uint8_t> text(1, form);
            // The length leaves out the closing NUL, because the target takes everything after the
            // first byte as script text.
            text.insert(text.end(), src, src + std::char_traits<char>::length(src));
            // The text seed shares its number with the binary made from it, so the two can be
            // matched across the folders.
            if (!seed_file::write(folders[1], base, text)) return false;
        }
    }
    return true;
}

} // namespace

// The binary corpus comes first and the text corpus second, matching folders[0] and folders[1]
// above.
static const seed_file::registration
    registered_seeds({"script_graph", {"script graph corpus", "script text corpus"}, &write_seeds});
