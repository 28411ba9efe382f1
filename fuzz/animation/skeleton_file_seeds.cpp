// Writes the seed inputs of the skeleton file fuzz target with the content compiler's skeleton
// writer: one skeleton with every kind of record, in versions 5 to 8, plain and keyed, and a few
// cut short.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/animation/skeleton_source.h"

namespace {

// Compiles one small skeleton from text and writes it in each version from 5 to 8, plain and
// keyed, which makes eight whole files. Version 8 also gives two shortened ones, ten seeds in all.
// The names the records refer to, such as "loc" as a driver, are declared earlier in the text.
const char source[] = R"(skeleton "s" {
    bone "root" parent none q 0 0 0 1 t 0 0 0
    bone "a" parent "root" q 0 0 0 1 t 0 1 0 bp 3
    bone "b" parent "a" q 0 0.3 0 0.95 t 0 1 0
    locator "loc" parent "b" q 0 0 0 1 t 0 0 1 fl 3
    locator "loc2" parent "loc" q 0 0 0 1 t 0 0 1
    aux "x" parent "loc2" q 0 0 0 1 t 0 0 0
    partition "upper" default 0 { "a" 200 "b" 255 }
    ik_chain "c" "root" "a" "b" knee_dir 0 0 1 knee_lim 0.5
    fixed "a"
    param "move_speed" 0.5 3
    param "yaw" -180 180 loop 360
    collection "any" path "f" { "m1" 1 "m2" 3 }
    driven "b" driver "loc" reference "a" component 2 twister "tw" range -1 2
    dynamic "a" inertia 0.5 damping 0.25 constraints 1 2 3
}
)";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<content::skeleton_source> s;
    content::error err;
    if (!content::compile_skeletons(source, "seed", s, err)) return false;
    bool ok = true;
    for (uint32_t ver = 5; ver <= 8; ++ver)
        for (bool keyed : {false, true}) {
            std::vector<uint8_t> bytes;
            std::string why;
            // A writer failure ends the run at once, while a failed seed write only clears ok and
            // the loop goes on.
            if (!content::write_skeleton_file(s[0], ver, keyed, bytes, why)) return false;
            const std::string name = "s_v" + std::to_string(ver) + (keyed ? "_keyed" : "");
            ok = seed_file::write(dir, name, bytes) && ok;
            if (ver == 8) {
                // Shortens bytes in place, so it must follow the write of the whole file. 1000
                // bytes become 666, saved as s_v8_cut or s_v8_keyed_cut.
                bytes.resize(bytes.size() * 2 / 3);
                ok = seed_file::write(dir, name + "_cut", bytes) && ok;
            }
        }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"skeleton_file", {"corpus folder"}, &write_seeds});
