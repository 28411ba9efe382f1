// Writes the seed inputs of the "anims.bin" fuzz target: files of the content compiler's track
// format (header-only and whole tracks), plain and keyed, and a few cut short or with a count the file cannot
// hold.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/animation/camera_tracks.h"

namespace {

// The text is compiled once per form, so an entry the compiler refuses stops the seeds from being
// written. cam_intro has an empty envelope list, cam_death leaves the list out and cam_still has
// an FPS of 0. In cam_whole the key of shape 4 gives only a value and a time, while those of shape
// 0 and 5 add tension, continuity, bias, qp_0 and qp_1. The target evaluates the channels of a
// track running from 0 to 90 at -1, 0, 45 and 93, and 45 is the time of the second key.
const char source[] =
    "track \"cam_intro\" {\n version : u8 = 1\n name : stringz = \"cam_intro\"\n time_start : fp32 = 0\n"
    " time_end : fp32 = 150\n FPS : fp32 = 30\n envelopes : array \"rec_%04d\" {\n }\n flags : u16 = "
    "0x50\n}\n"
    "track \"cam_death\" {\n version : u8 = 1\n name : stringz = \"cam_death\"\n time_start : fp32 = 0\n"
    " time_end : fp32 = 48\n FPS : fp32 = 24\n}\n"
    "track \"cam_still\" {\n version : u8 = 1\n name : stringz = \"cam_still\"\n time_start : fp32 = 0\n"
    " time_end : fp32 = 1\n FPS : fp32 = 0\n}\n"
    // A whole track: two channels, a stepped key, a tag, a sound and a particle.
    "track \"cam_whole\" {\n version : u8 = 1\n name : stringz = \"cam_whole\"\n time_start : fp32 = 0\n"
    " time_end : fp32 = 90\n FPS : fp32 = 30\n envelopes : array \"rec_%04d\" {\n"
    "  { b0 : u8 = 1\n b1 : u8 = 3\n keys : array \"rec_%04d\" {\n"
    "   { value : fp32 = 1\n time : fp32 = 0\n shape : u8 = 4 }\n"
    "   { value : fp32 = 2\n time : fp32 = 45\n shape : u8 = 0\n tension : fp32_q16 = 0.5 in -32 32\n"
    "     continuity : fp32_q16 = 0 in -32 32\n bias : fp32_q16 = 0 in -32 32\n qp_0 : u32 = 0x8000FFFF\n"
    "     qp_1 : u32 = 0 }\n  }\n }\n"
    "  { b0 : u8 = 2\n b1 : u8 = 5\n keys : array \"rec_%04d\" {\n"
    "   { value : fp32 = 0\n time : fp32 = 10\n shape : u8 = 5\n tension : fp32_q16 = 0 in -32 32\n"
    "     continuity : fp32_q16 = 0 in -32 32\n bias : fp32_q16 = 0 in -32 32\n qp_0 : u32 = 0x80808080\n"
    "     qp_1 : u32 = 0x80808080 }\n  }\n }\n }\n"
    " tags : array \"rec_%04d\" {\n  { tag : stringz = \"door\"\n time : fp32 = 2\n flags : flags32 = 1 }\n "
    "}\n"
    " flags : u16 = 0x44\n sounds : array \"rec_%04d\" {\n  { b0 : u8 = 1\n b1 : u8 = 1\n"
    "   keys : array \"rec_%04d\" {\n   }\n flags0 : bool8 = 5\n name : stringz = \"amb_wind\"\n"
    "   wave_begin : fp32 = 0\n wave_length : fp32 = 1\n time : fp32 = 0.5\n sound_end : fp32 = 1\n"
    "   channel : u8 = 0\n sound_type : u32 = 1 }\n }\n"
    " particles : array \"rec_%04d\" {\n  { name : stringz = \"hud_dust\"\n time : fp32 = 1\n channel : u8 = "
    "0\n"
    "   deferred : u8 = 1\n type : u8 = 0\n wipe : u8 = 0\n constr : u8 = 1 }\n }\n}\n";

// Stops at the first failure, so files written before it stay in the folder.
bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    for (bool keyed : {false, true}) {
        // Fresh for each pass, so the keyed tracks are not mixed with the plain ones.
        std::vector<content::camera_track_source> tracks;
        content::error err;
        if (!content::compile_camera_tracks(source, "seed", keyed, tracks, err)) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        const std::vector<uint8_t> file = content::anims_file(tracks);
        const std::string base = keyed ? "keyed" : "plain";
        if (!seed_file::write(dir, base, file)) return false;
        // Two thirds rounded down: 200 bytes leave 133.
        std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() * 2 / 3);
        if (!seed_file::write(dir, base + "_cut", cut)) return false;
        // Works on a copy of full length, so the content stays whole while the count is wrong.
        // Bytes 4 and 5 together read as 65535 in either byte order, and the file must have at
        // least six bytes for them to exist.
        std::vector<uint8_t> big = file;
        big[4] = 0xFF;
        big[5] = 0xFF;
        if (!seed_file::write(dir, base + "_count", big)) return false;
    }
    return true;
}

} // namespace

// Built during static initialization; its one folder label answers to folders[0], the only entry
// write_seeds reads.
static const seed_file::registration registered_seeds({"anims_library", {"corpus folder"}, &write_seeds});
