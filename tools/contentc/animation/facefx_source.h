// contentc facefx: the text source of a facial-animation actor, written as the kit's
// ".facefx_ingame" bytes through the kit's own writer.
//
//     facefx "demo_npc" {
//         language "us"                       (optional: the speech language's folder, "us" by default)
//         bone "Jaw Upper" rotation 1 0 0 0 position 0 0.1 0   (rotation w x y z)
//         group "Default" {                   (the first group is the default group)
//             animation "hello" start -0.2 duration 1.5 {
//                 track "Jaw Upper" {
//                     key 0 position 0 0 0 rotation 0 0 0 1 scale 1 1 1 weight 1
//                     key 0.5 position 0 -0.02 0    (left-out parts keep the defaults above)
//                 }
//             }
//         }
//     }
//
// The actor becomes <content folder>/facefx.<language>/<name>.facefx_ingame, read as
// content\facefx.<language>\<name>.facefx_ingame for the skeletons whose "facefx" value is the name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct facefx_file {
    std::string name;
    std::string language;
    int line = 0;
    std::vector<uint8_t> bytes;
};

bool compile_facefx(const std::string& source, const std::string& file, std::vector<facefx_file>& out,
                    error& err);

// facefx.<language>/<name>.facefx_ingame with forward slashes.
std::string facefx_host_path(const facefx_file& f);

} // namespace content
