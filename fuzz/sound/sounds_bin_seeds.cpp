// Writes the seed inputs of the "sounds.bin" fuzz target: libraries of the content compiler's sound
// format (every entry type, a mask group, a spoken line in two languages, dialog schemes), plain
// and keyed, and each cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/sound_library.h"

namespace {

const char source[] =
    "language us\nlanguage ru\n"
    "preset \"Gunshot Large\" bus 2 spl 130 base_dist 4\n"
    "sound \"a\" tone click 300 0.05 1 0.5 prefetch\n"
    "sound \"b\" tone sine 440 0.05 2 0.5 looped nonpos 1.5 hdr\n"
    "sound \"npc\\\\anna\\\\hi\" tone sine 330 0.05 1 0.5\n"
    "random \"set\" item \"a\" 1 item \"b\" 2\n"
    "group \"grp\" member \"a\" member \"b\"\n"
    "voices \"v\" voice \"anna\" \"npc\\\\anna\"\n"
    "line \"hi\" voices \"v\" brief \"hi\"\n"
    "master \"ms\" master \"set\" slave \"grp\" factor 0.5\n"
    "sound \"Default\\\\hello\" localizable subtitles radius 5\n"
    "lang us tone sine 300 0.05 1 0.5\nlang ru tone sine 350 0.06 1 0.5\n"
    "scheme \"environment\"\nitem \"x\" sound \"set\" priority 1 mask 3 start 0 1 stop 0 200\n";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    for (bool keyed : {false, true}) {
        std::vector<content::sound_output> out;
        std::string why;
        if (!content::compile_sound_library({source}, {"seed"}, keyed, out, why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return false;
        }
        for (const content::sound_output& f : out) {
            if (f.path != "sounds/sounds.bin") continue;
            const std::string base = keyed ? "keyed" : "plain";
            if (!seed_file::write(dir, base, f.bytes)) return false;
            std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + f.bytes.size() * 2 / 3);
            if (!seed_file::write(dir, base + "_cut", cut)) return false;
        }
    }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"sounds_bin", {"corpus folder"}, &write_seeds});
