// Writes the seed inputs of the facial-animation actor fuzz target: actors compiled by the content
// compiler's facefx command (bones, two groups, keyed tracks), an empty actor and a cut one.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/animation/facefx_source.h"

namespace {

const char* const actors = R"(facefx "npc_face" {
    bone "Jaw Upper" rotation 1 0 0 0 position 0 0.1 0
    bone "lip_l"
    group "Default" {
        animation "hello" start -0.2 duration 1.5 {
            track "Jaw Upper" {
                key 0 position 0 0 0 weight 1
                key 0.5 position 0 -0.02 0 rotation 0 0 0.1 0.995
                key 1.5 position 0 0 0
            }
            track "lip_l" {
                key 0 scale 1 1.2 1
            }
        }
    }
    group "talk" {
        animation "yes" duration 0.5 {
            track "lip_l" {
                key 0
                key 0.25 position 0.01 0 0
            }
        }
    }
}
facefx "empty" {
}
)";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<content::facefx_file> files;
    content::error err;
    if (!content::compile_facefx(actors, "seed", files, err) || files.size() != 2) return false;
    bool ok = seed_file::write(dir, "npc_face", files[0].bytes);
    ok = seed_file::write(dir, "empty", files[1].bytes) && ok;
    std::vector<uint8_t> cut = files[0].bytes;
    cut.resize(cut.size() / 2);
    return seed_file::write(dir, "cut", cut) && ok;
}

} // namespace

static const seed_file::registration registered_seeds({"facefx_actor", {"corpus folder"}, &write_seeds});
