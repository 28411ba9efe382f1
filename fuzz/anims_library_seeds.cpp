// Writes the seed inputs of the "anims.bin" fuzz target: files of the content compiler's track
// format, plain and keyed, and a few cut short or with a count the file cannot hold.
#include <cstdio>
#include <string>
#include <vector>

#include "seed_file.h"
#include "tools/contentc/camera_tracks.h"

namespace {

// Compiles three tracks, packs them into one file image, and writes it whole, cut short and with a
// changed count, once plain and once keyed: six seeds. The first failure ends the run, and a
// compile error is also printed.
const char source[] =
    "track \"cam_intro\" {\n version : u8 = 1\n name : stringz = \"cam_intro\"\n time_start : fp32 = 0\n"
    " time_end : fp32 = 150\n FPS : fp32 = 30\n envelopes : array \"rec_%04d\" {\n }\n flags : u16 = "
    "0x50\n}\n"
    "track \"cam_death\" {\n version : u8 = 1\n name : stringz = \"cam_death\"\n time_start : fp32 = 0\n"
    " time_end : fp32 = 48\n FPS : fp32 = 24\n}\n"
    "track \"cam_still\" {\n version : u8 = 1\n name : stringz = \"cam_still\"\n time_start : fp32 = 0\n"
    " time_end : fp32 = 1\n FPS : fp32 = 0\n}\n";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    for (bool keyed : {false, true}) {
        std::vector<content::camera_track_source> tracks;
        content::error err;
        if (!content::compile_camera_tracks(source, "seed", keyed, tracks, err)) {
            std::fprintf(stderr, "%s\n", err.text().c_str());
            return false;
        }
        const std::vector<uint8_t> file = content::anims_file(tracks);
        const std::string base = keyed ? "keyed" : "plain";
        if (!seed_file::write(dir, base, file)) return false;
        // Two thirds, rounded down: 100 bytes leave 66.
        std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() * 2 / 3);
        if (!seed_file::write(dir, base + "_cut", cut)) return false;
        // Starts from the whole file, so only the count is wrong: bytes 4 and 5 become 0xFF while
        // the data still holds three tracks.
        std::vector<uint8_t> big = file;
        big[4] = 0xFF;
        big[5] = 0xFF;
        if (!seed_file::write(dir, base + "_count", big)) return false;
    }
    return true;
}

} // namespace

// Defines the seeds object declared in seed_file.h, with write_seeds as its function.
const seed_file::program seed_file::seeds = {{"corpus folder"}, &write_seeds};
