// Writes the seed inputs of the decoded-pages fuzz target: tones the content compiler encodes,
// mono and stereo, behind the three header bytes (channels, frames), one with a header that
// disagrees and one cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/sound_library.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    struct seed {
        const char* name;
        const char* kind;
        uint32_t channels;
        float seconds;
        bool lie;
    } seeds[] = {
        {"mono_sine", "sine", 1, 0.3f, false},
        {"stereo_noise", "noise", 2, 0.6f, false},
        {"click", "click", 1, 0.05f, false},
        {"header_lies", "sine", 2, 0.2f, true},
    };
    for (const seed& s : seeds) {
        content::tone_line t;
        t.kind = s.kind;
        t.channels = s.channels;
        t.seconds = s.seconds;
        content::encoded_tone enc;
        std::string why;
        if (!content::encode_tone(t, 3, enc, why)) {
            std::fprintf(stderr, "%s: %s\n", s.name, why.c_str());
            return false;
        }
        const uint32_t frames = enc.frames > 65536 ? 65535 : enc.frames - 1;
        std::vector<uint8_t> bytes{uint8_t((s.lie ? s.channels : s.channels - 1) & 1), uint8_t(frames >> 8),
                                   uint8_t(frames)};
        bytes.insert(bytes.end(), enc.vba.begin(), enc.vba.end());
        if (!seed_file::write(dir, s.name, bytes)) return false;
        if (s.channels == 2 && !s.lie) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
            if (!seed_file::write(dir, std::string(s.name) + "_cut", cut)) return false;
        }
    }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"sound_pages", {"corpus folder"}, &write_seeds});
