// Writes the seed inputs of the cover-record fuzz target: a one-cover file compiled by the content
// compiler, plain and keyed, and each cut short.
#include <string>
#include <vector>

#include "seed_file.h"
#include "tools/contentc/typed_data.h"

namespace {

// The path's backslash is escaped twice, once for C++ and once for the content source, so the
// compiler is handed two backslashes.
const char* const sources[] = {
    "data \"scripts\\\\cover_fixture.bin\" {\n ucovers : array \"rec_%04d\" {\n  {\n"
    "   position : vec3f = 4 0 -2\n   ground_cell : s32 = 12\n   conn_reg : s32 = -1\n"
    "   dist_in_dir : u32 = 3000\n   cover_id : u16 = 0\n   group0 : u8 = 1\n   group1 : u8 = 255\n"
    "   pe_index : u16 = 0xFFFF\n   direction : u16 = 0x4000\n   cover_type_id : u8 = 2\n"
    "   allowed_actions : flags8 = 5\n   radius : fp32_q8 = 1.5 in 0 10\n  }\n }\n}\n",
};

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    // Counts outputs, not sources, so the one source gives 0_plain and 1_keyed, each with a _cut
    // partner.
    int n = 0;
    for (const char* src : sources)
        for (bool keyed : {false, true}) {
            std::vector<content::typed_data_file> files;
            content::error err;
            // A source must compile to exactly one file, since only files[0] is written.
            if (!content::compile_typed_data(src, "seed", keyed, files, err) || files.size() != 1)
                return false;
            const std::vector<uint8_t>& b = files[0].bytes;
            const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
            ok = seed_file::write(dir, name, b) && ok;
            // Passes a shorter length over the same bytes, rounded down: 100 bytes would leave 66.
            ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
    return ok;
}

} // namespace

// The single label stands for folders[0], the only folder write_seeds uses.
const seed_file::program seed_file::seeds = {{"corpus folder"}, &write_seeds};
