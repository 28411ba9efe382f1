// Writes the seed inputs of the prefetch-list fuzz target: the list the content compiler writes
// for a small library, the same with CR LF line ends and without its last line end, and names past
// the 259 characters a line keeps.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/sound_library.h"

namespace {

const char source[] = "sound \"a\" tone click 300 0.05 1 0.5 prefetch\n"
                      "sound \"steps\\\\walk\" tone click 400 0.05 1 0.5 prefetch\n"
                      "sound \"b\\\\c\" tone sine 440 0.05 1 0.5 prefetch\n";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<content::sound_output> out;
    std::string why;
    if (!content::compile_sound_library({source}, {"seed"}, false, out, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return false;
    }
    for (const content::sound_output& f : out) {
        if (f.path != "sounds/sounds.pf") continue;
        const std::string text(f.bytes.begin(), f.bytes.end());
        std::string crlf, trimmed = text;
        for (char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
            trimmed.pop_back();
        const std::string lists[] = {text, crlf, trimmed, text + std::string(300, 'x') + "\n\n\nspoken\nset"};
        const char* names[] = {"list", "crlf", "no_last_end", "long_name"};
        for (int i = 0; i < 4; ++i)
            if (!seed_file::write(dir, names[i], std::vector<uint8_t>(lists[i].begin(), lists[i].end())))
                return false;
    }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"sounds_pf", {"corpus folder"}, &write_seeds});
