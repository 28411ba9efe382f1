// Writes the seed inputs of the colour-animation library target: the library in its typed data
// form, plain and keyed, and each cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/typed_data.h"

namespace {

// The first curve's keys stand at 20, 0 and 40 under a length of 30, so they are out of order and
// the last lies past the end; the fuzz target traps on either in a loaded curve. The second curve
// has an empty key array.
const char source[] = "data \"scripts\\\\color_anim_lib.bin\" {\n color_anims : array \"rec_%04d\" {\n"
                      "  { name : stringz = \"flash\"\n length : u32 = 30\n smooth_type : u16 = 3\n"
                      "    keys : array \"key_%.4d\" {\n"
                      "     { time : s32 = 20\n value : color, vec4f = 0 0 0 0 }\n"
                      "     { time : s32 = 0\n value : color, vec4f = 1 1 1 1 }\n"
                      "     { time : s32 = 40\n value : color, vec4f = 1 0 0 1 }\n    }\n  }\n"
                      "  { name : stringz = \"empty\"\n length : u32 = 2\n smooth_type : u16 = 9\n"
                      "    keys : array \"key_%.4d\" {\n    }\n  }\n }\n}\n";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    for (bool keyed : {false, true}) {
        std::vector<content::typed_data_file> files;
        content::error err;
        // An empty file list counts as failure too, because files[0] is read right after this.
        if (!content::compile_typed_data(source, "seed", keyed, files, err) || files.empty()) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        const std::vector<uint8_t>& file = files[0].bytes;
        const std::string base = keyed ? "keyed" : "plain";
        if (!seed_file::write(dir, base, file)) return false;
        // The multiplication comes before the integer division, so the cut rounds down: a 100-byte
        // file keeps its first 66 bytes.
        std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() * 2 / 3);
        if (!seed_file::write(dir, base + "_cut", cut)) return false;
    }
    return true;
}

} // namespace

// Its constructor runs during static initialization, and this is the only place that hands out
// write_seeds, which has internal linkage.
static const seed_file::registration
    registered_seeds({"color_anim_library", {"corpus folder"}, &write_seeds});
