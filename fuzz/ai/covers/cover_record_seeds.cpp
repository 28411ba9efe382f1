// Writes the seed inputs of the cover-record fuzz target: a one-cover file compiled by the content
// compiler, plain and keyed, and each cut short.
#include <string>
#include <vector>

#include "fuzz/typed_data_seeds.h"

namespace {

const char* const sources[] = {
    "data \"scripts\\\\cover_fixture.bin\" {\n ucovers : array \"rec_%04d\" {\n  {\n"
    "   position : vec3f = 4 0 -2\n   ground_cell : s32 = 12\n   conn_reg : s32 = -1\n"
    "   dist_in_dir : u32 = 3000\n   cover_id : u16 = 0\n   group0 : u8 = 1\n   group1 : u8 = 255\n"
    "   pe_index : u16 = 0xFFFF\n   direction : u16 = 0x4000\n   cover_type_id : u8 = 2\n"
    "   allowed_actions : flags8 = 5\n   radius : fp32_q8 = 1.5 in 0 10\n  }\n }\n}\n",
};

bool write_seeds(const std::vector<std::string>& folders) {
    return seed_file::write_typed_data(folders[0], sources);
}

} // namespace

static const seed_file::registration registered_seeds({"cover_record", {"corpus folder"}, &write_seeds});
