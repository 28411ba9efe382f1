// Writes the seed inputs of the motion file fuzz target with the content compiler's motion command:
// motions of every track kind, with locators, events, root path frames and IK rules, in every
// version the writer knows, and a few of them cut short.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/animation/motion_source.h"
#include "tools/contentc/animation/skeleton_source.h"

namespace {

// The motions below refer to these names: bones root, a and b, and the locator loc. Their locator
// off has no counterpart here.
const char skeleton[] = R"(skeleton "s" {
    bone "root" parent none q 0 0 0 1 t 0 0 0
    bone "a" parent "root" q 0 0 0 1 t 0 1 0
    bone "b" parent "a" q 0 0.3 0 0.95 t 0 1 0
    locator "loc" parent "b" q 0 0 0 1 t 0 0 1
}
)";

// With 31 frames the last is frame 30, which at rate 30 falls at one second, where the tracks
// keyed from 0 to 1 end too. The last rotation key of bone root, 0 0 0 -1, is the same rotation as
// its first with the sign flipped. f/empty has no frames and no tracks.
const char motions[] = R"(motion "f/kinds" {
    skeleton "s"
    frames 31
    flags looped root
    bone "root" {
        rotation 5 rate 30 hemisphere { 0 : 0 0 0 1
                                        15 : 0 0.7 0 0.7
                                        30 : 0 0 0 -1 }
        translation 4 rate 30 { 0 : 0 0 0
                                30 : 1 2 3 }
        third 2 { 1 1 1 }
    }
    bone "b" {
        rotation 1 { 0 : 0 0 0 1
                     0.5 : 0.5 0.5 0.5 0.5
                     1 : 0 0 0 1 }
        translation 1 { 0 : 0 0 0
                        1 : 0 0 1 }
        third 7
    }
    locator "loc" parent "b" {
        rotation 2 { 0 0 0 1 }
        translation 2 { 0.1 0.2 0.3 }
        parents 6 rate 30 { 0 : 2
                            10 : 1 }
    }
    locator "off" parent "a" disabled { }
    root { rotation 7
           translation 1 { 0 : 0 0 0
                           1 : 0 0 1.4 } }
    event "step_l" 0.25 value 1
    event "step_r" 0.75 value 2
    root_path 0 10 20 30
    ik_rule "leg" type 1 frame 3 locator "loc" window 0 0.1 0.2 0.3 name_c "c"
}
motion "f/empty" {
    skeleton "s"
    frames 0
}
)";

} // namespace

namespace {
bool write_seeds(const std::vector<std::string>& folders) {
    std::vector<content::skeleton_source> skels;
    content::error err;
    if (!content::compile_skeletons(skeleton, "seed", skels, err)) return false;
    for (uint32_t version : {6u, 8u, 9u, 11u, 12u, 14u, 15u}) {
        // A fresh list for each version, so motions of the previous one are not written again
        // under the new suffix.
        std::vector<content::compiled_motion> out;
        if (!content::compile_motions(motions, "seed", skels, version, out, err)) return false;
        for (const content::compiled_motion& m : out) {
            // Keeps what follows the last backslash, so a path ending in \kinds gives kinds_v15
            // for version 15. With no backslash, npos plus 1 wraps to 0 and the whole path stays.
            const std::string name = m.path.substr(m.path.rfind('\\') + 1) + "_v" + std::to_string(version);
            if (!seed_file::write(folders[0], name, m.bytes)) return false;
            // Only version 15 gets a cut copy, and only above 40 bytes; 90 bytes would be cut to
            // 60.
            if (version == 15 && m.bytes.size() > 40) {
                const std::vector<uint8_t> cut(m.bytes.begin(),
                                               m.bytes.begin() + long(m.bytes.size() * 2 / 3));
                if (!seed_file::write(folders[0], name + "_cut", cut)) return false;
            }
        }
    }
    return true;
}
} // namespace

// One folder is named because write_seeds reads folders[0] alone.
static const seed_file::registration registered_seeds({"motion_file", {"corpus folder"}, &write_seeds});
