// The camera-track format of the content compiler: "anims.bin", every camera track of the game in
// one file, which the game reads at start-up into its camera-track library.
//
//     track "cam_intro" {
//         version : u8 = 1
//         name : stringz = "cam_intro"
//         time_start : fp32 = 0        # frames
//         time_end : fp32 = 90
//         FPS : fp32 = 30
//         envelopes : array "rec_%04d" {
//         }
//         ...
//     }
//
// The quoted name is the library's name of the track; the body is the track's archive in the typed
// archive text form (text_archive.h), written as it stands. A name may appear once among all
// sources. The file stores the tracks in ascending order of their names' CRC-32 (unsigned), since
// the game finds them by binary search: u32 version 1, u32 count, then per track a section of
// u32 id (the index), u32 size and the payload (the name with its zero, then the archive).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct camera_track_source {
    std::string name;
    int line = 0;
    std::vector<uint8_t> bytes; // the archive, its flags byte first
};

// Compiles every track block of a source text; false with the first error (a name repeated within
// the text among them).
bool compile_camera_tracks(const std::string& source, const std::string& file, bool keyed,
                           std::vector<camera_track_source>& out, error& err);

// The image of "anims.bin" for these tracks, sorted by the CRC-32 of their names.
std::vector<uint8_t> anims_file(std::vector<camera_track_source> tracks);

// Where the file lands below the content root.
constexpr const char* anims_host_path = "anims/anims.bin";

} // namespace content
