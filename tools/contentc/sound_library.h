// The sound library: "sounds/sounds.bin" (presets, entries, mask groups, dialog schemes), the
// prefetch list "sounds/sounds.pf" and one Ogg Vorbis ".vba" file per plain sound, encoded from
// tone lines. The records are written by the engine's own entry and scheme writers.
//
// Source syntax, one statement a line ("#" starts a comment; words after the name are key value
// pairs, names and texts in double quotes):
//   language us                                    (the languages localizable sounds speak)
//   preset "Gunshot Large" bus 2 spl 130 base_dist 4 ...   (any preset field; unnamed presets
//                                                  take bus 2, spl 80, base_dist 1)
//   sound "player\heartbeat" tone sine 60 0.4 1 0.5 [looped] [preset "Default"] [spl 90]
//         [nonpos 1.0] [hdr] [prefetch] [effect 5]  (tone: kind sine|noise|click, Hz, seconds,
//                                                  channels 1|2, level 0-1; effect: the voice
//                                                  effect chain 1, 2, 5, 6 or 7)
//   sound "Default\hello" localizable [subtitles] [radius 10]
//   lang us tone sine 300 0.8 1 0.5                 (a recording of the last localizable sound)
//   random "x" item "a" 1 item "b" 2               (weighted set: names and weights)
//   group "x" member "a" member "b"                (random group, written as a mask)
//   voices "npc\voices" voice "anna" "npc\anna" voice "boris" "npc\boris"
//   line "npc\hello" voices "npc\voices" brief "hello"
//   master "x" master "a" slave "b" factor 0.5
//   scheme "environment"
//   item "yard_birds" sound "ambient\birds" priority 1 mask 1 game_type 0 start 0 1 stop 0 0
//        force 0 enabled 1                         (a line of the last scheme)
//   music "yard" bars 4 fade_out 200 ...           (a music scheme and its default link: bars,
//                                                  fade_out, fade_out_offset, fade_in,
//                                                  fade_in_offset, out_type, in_type)
//   theme "calm" "music\yard_calm"                 (a theme of the last scheme: a stereo sound)
//   link "calm" "tense,fight" bars 4 ...           (sources, targets, then the values as music)
//   reverb "outdoor" new_time 1.2 new_level 0.6 min_distance 2 critical_distance 10
//          max_distance 30 min_reverb 0.2          (a reverb preset: decay, level, the send)
//   echo "room_echo" base_distance 4 listener_min_echo 0.1 ...   (an echo preset)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

struct sound_output {
    std::string path; // relative to the content folder, forward slashes
    std::vector<uint8_t> bytes;
};

// Parses every source (in order, one library) and writes the outputs; false with the reason.
bool compile_sound_library(const std::vector<std::string>& texts, const std::vector<std::string>& sources,
                           bool keyed, std::vector<sound_output>& out, std::string& why);

// One tone encoded as Ogg Vorbis at 44100 Hz, with the frames and levels it holds.
struct tone_line {
    std::string kind = "sine";
    float frequency = 440.0f;
    float seconds = 1.0f;
    uint32_t channels = 1;
    float level = 0.5f;
};
struct encoded_tone {
    std::vector<uint8_t> vba;
    uint32_t frames = 0;
    uint16_t rms_begin = 0, rms_peak = 0;
};
bool encode_tone(const tone_line& t, uint32_t serial, encoded_tone& out, std::string& why);

} // namespace content
