// Test-pattern videos: a short Ogg Theora picture track (4:2:0) with a Vorbis sound track, and the
// same sound track alone. Every frame is a known pattern with its number written into its top
// rows, so a test can tell which frame is on screen and check the colours.
//
// Source syntax, one statement a line ("#" starts a comment):
//   size 64 48        (multiples of 16)
//   frames 24
//   fps 24
//   tone 440          (Hz of the sound track; it lasts as long as the pictures)
//   vorbis_first 1    (the sound track's first page before the picture's)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

struct video_source {
    uint32_t width = 64, height = 48;
    uint32_t frames = 24;
    uint32_t fps = 24;
    float tone = 440.0f;
    bool vorbis_first = false;
};

bool parse_video_source(const std::string& text, const std::string& source, video_source& out,
                        std::string& why);
// The picture's planes of frame n (1-based, as the decoder counts): luma w x h, chroma (w/2) x (h/2).
void video_pattern(const video_source& v, uint32_t n, std::vector<uint8_t>& y, std::vector<uint8_t>& u,
                   std::vector<uint8_t>& v_plane);
// ".ogv" (pictures and sound) and ".vba" (the sound alone, Ogg Vorbis).
bool encode_video(const video_source& v, std::vector<uint8_t>& ogv, std::vector<uint8_t>& vba,
                  std::string& why);

} // namespace content
