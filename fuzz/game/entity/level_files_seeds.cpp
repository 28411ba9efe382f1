// Writes the seed inputs of the level-file fuzz target: a level.bin (props, a player wearing its
// timer) and, in some, a level.add.bin, compiled by the content compiler in both forms, whole and
// cut short.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/entity_list.h"

namespace {

// Must compile to exactly two lists, the second one marked add, or no seeds are written. In each
// matrix the first nine numbers are an identity rotation and the last three a position: 4 0 6 for
// the crate and its child lamp, 0 0 -6 for the player and its timer. Each parent is listed before
// its child.
const char level_source[] =
    "entities \"demo/yard\" {\n"
    " entity STATICPROP id 1 {\n  name : name = \"crate\"\n  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 4 0 6\n  visual : ref_model = \"\"\n  dao_val : u16 = 50\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n }\n"
    " entity EFFECT id 2 parent 1 {\n  name : name = \"lamp\"\n  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 4 0 6\n  visual : ref_model = \"\"\n  dao_val : u16 = 0\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n }\n"
    " entity PLAYER id 300 {\n  name : name = \"player\"\n  oflags : bool8 = 0\n  sflags : bool8 = 2\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 0 0 -6\n  visual : ref_model = \"\"\n  dao_val : u16 = 0\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n }\n"
    " entity PLAYER_TIMER id 301 parent 300 {\n  name : name = \"timer\"\n  oflags : bool8 = 0\n"
    "  sflags : bool8 = 0\n  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 0 0 -6\n  visual : ref_model = \"\"\n"
    "  dao_val : u16 = 0\n  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  "
    "}\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n }\n"
    "}\n"
    "entities \"demo/yard\" add {\n"
    " entity O_INTEREST id 100 {\n  name : name = \"look\"\n }\n"
    "}\n";

// Writes eight files named 0 to 7: 0 to 3 plain, 4 to 7 keyed. Within each four the order is
// level.bin whole, level.bin cut, both files whole, then both with the add file cut.
bool write_seeds(const std::vector<std::string>& folders) {
    int n = 0;
    for (const bool keyed : {false, true}) {
        content::entity_list_options o;
        o.keyed = keyed;
        std::vector<content::entity_list_source> out;
        content::error err;
        if (!content::compile_entity_lists(level_source, "seed", o, out, err) || out.size() != 2) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        // The add flag decides which list is which, so the order the compiler returns them in
        // doesn't matter.
        const std::vector<uint8_t>& bin = out[0].add ? out[1].bytes : out[0].bytes;
        const std::vector<uint8_t>& add = out[0].add ? out[0].bytes : out[1].bytes;
        for (const bool with_add : {false, true})
            for (const bool cut : {false, true}) {
                // Only the last file in a seed is cut. Alone, a level.bin of 900 bytes is cut to
                // 600; with an add file it stays whole and the add file is halved instead.
                const size_t bin_size = cut && !with_add ? bin.size() * 2 / 3 : bin.size();
                // The prefix holds the length after cutting, low byte first: 600 is stored as
                // 0x58, 0x02. Storing the uncut length would make the target reject the seed, as
                // it would exceed the bytes that follow.
                std::vector<uint8_t> seed = {uint8_t(bin_size), uint8_t(bin_size >> 8)};
                seed.insert(seed.end(), bin.begin(), bin.begin() + long(bin_size));
                if (with_add)
                    seed.insert(seed.end(), add.begin(),
                                add.begin() + long(cut ? add.size() / 2 : add.size()));
                if (!seed_file::write(folders[0], std::to_string(n++), seed)) return false;
            }
    }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"level_files", {"level files corpus"}, &write_seeds});
