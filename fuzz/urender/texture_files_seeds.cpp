// Writes the seed inputs of the texture files fuzz target: a ".dds", a crunched 512 chain, a
// metadata record and an animation compiled by the content compiler, each behind the byte that
// picks its reader, and a cut ".dds".
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/render/texture_source.h"

namespace {

const char* const sources = R"(texture "plain" {
    checker 0xFF000000 0xFFFFFFFF 4
    size 16 16
}
texture "streamed" {
    noise 3 0xFF102030 0xFFC0B0A0
    size 512 512
    streamable
}
animation "blink" {
    rate 25
    cycled
    frame "plain"
    frame "streamed"
}
)";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<content::texture_output> files;
    content::error err;
    if (!content::compile_textures({sources}, {"seed"}, files, err)) return false;
    const struct {
        const char* path;
        uint8_t reader;
        const char* name;
    } picks[] = {{"textures/plain.dds", 0, "dds"},
                 {"textures/streamed.512c", 1, "crunched_512"},
                 {"textures/blink.ani", 2, "animation"},
                 {"textures/streamed.bin", 3, "metadata"}};
    bool ok = true;
    for (const auto& p : picks) {
        const content::texture_output* f = nullptr;
        for (const content::texture_output& o : files)
            if (o.path == p.path) f = &o;
        if (!f) return false;
        std::vector<uint8_t> seed{p.reader};
        seed.insert(seed.end(), f->bytes.begin(), f->bytes.end());
        ok = seed_file::write(dir, p.name, seed) && ok;
        if (p.reader == 0) {
            seed.resize(seed.size() - 7);
            ok = seed_file::write(dir, "dds_cut", seed) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"texture_files", {"corpus folder"}, &write_seeds});
