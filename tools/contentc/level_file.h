// The level-description format of the content compiler: the "level" file of a level folder, a
// sequence of chunks (u32 id, u32 payload size, payload). The game reads chunk 11, whose payload
// begins with the level's id; the render front end reads its own chunks from the same file.
//
//     level "ulmar\l01_demo" {
//         id : s32 = 1
//     }
//
// The quoted text is the level's folder below content\maps\ (backslashes or slashes; no empty
// part, "." or ".."). A level may appear once among all sources (names compared without regard
// to case, as the game resolves them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct level_source {
    std::string name; // backslashes
    int line = 0;
    int32_t id = -1;
};

// A level folder below content\maps\ with backslashes; false for an empty part, ".", ".." or a
// control character.
bool level_folder_name(const std::string& text, std::string& out);

bool compile_levels(const std::string& source, const std::string& file, std::vector<level_source>& out,
                    error& err);

// The bytes of the "level" file: chunk 11 with the id.
std::vector<uint8_t> level_file(const level_source& l);
// Where it lands below the content root: maps/<folder>/level.
std::string level_host_path(const level_source& l);

} // namespace content
