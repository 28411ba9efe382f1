// Writes the seed inputs of the hit preset fuzz target: presets compiled by the content compiler's
// typed data command, plain and keyed, one naming no bone of the skeleton, and cut ones.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/typed_data.h"

namespace {

const char* const presets = R"(data "scripts\\hit_factors_presets_body.bin" {
    skeleton_ref : stringz = "demo_npc"
    factors : array "rec_%04d" {
        { bone : stringz = "head"
          hit_factor : fp32 = 2.0 }
        { bone : stringz = "spine"
          hit_factor : fp32 = 1.5 }
        { bone : stringz = "head"
          hit_factor : fp32 = 3.0 }
    }
}
data "scripts\\hit_factors_presets_no_bone.bin" {
    skeleton_ref : stringz = "demo_npc"
    factors : array "rec_%04d" {
        { bone : stringz = "wing"
          hit_factor : fp32 = 3.0 }
    }
}
)";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (bool keyed : {false, true}) {
        std::vector<content::typed_data_file> files;
        content::error err;
        if (!content::compile_typed_data(presets, "seed", keyed, files, err) || files.size() != 2)
            return false;
        const std::string suffix = keyed ? "_keyed" : "";
        ok = seed_file::write(dir, "body" + suffix, files[0].bytes) && ok;
        ok = seed_file::write(dir, "no_bone" + suffix, files[1].bytes) && ok;
        std::vector<uint8_t> cut = files[0].bytes;
        cut.resize(cut.size() / 2);
        ok = seed_file::write(dir, "cut" + suffix, cut) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"hit_preset", {"corpus folder"}, &write_seeds});
