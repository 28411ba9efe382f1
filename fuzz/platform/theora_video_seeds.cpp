// Writes the seed inputs of the video fuzz target: test-pattern videos from the content tool, the
// sound track first, one cut short and one with a damaged page.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/render/video_source.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (bool vorbis_first : {false, true}) {
        content::video_source v;
        v.width = 32;
        v.height = 32;
        v.frames = 4;
        v.vorbis_first = vorbis_first;
        std::vector<uint8_t> ogv, vba;
        std::string why;
        if (!content::encode_video(v, ogv, vba, why)) return false;
        ok = seed_file::write(dir, vorbis_first ? "sound_first" : "pattern", ogv) && ok;
        if (vorbis_first) continue;
        std::vector<uint8_t> cut(ogv.begin(), ogv.begin() + long(ogv.size() * 2 / 3));
        ok = seed_file::write(dir, "cut", cut) && ok;
        std::vector<uint8_t> damaged = ogv;
        damaged[damaged.size() / 2] ^= 0x5A;
        ok = seed_file::write(dir, "damaged", damaged) && ok;
        ok = seed_file::write(dir, "sound_only", vba) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"theora_video", {"corpus folder"}, &write_seeds});
