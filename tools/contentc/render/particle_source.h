// The particle library "particles/particles.bin": physics presets, effects with their actions,
// modifiers and systems, written by the engine's own library writer.
//
// Source syntax, one statement a line ("#" starts a comment; names in double quotes):
//   preset "Light Gases" damping 0.2 density 1 acceleration 0 0.5 0 ...   (any preset key; types
//                                                  without a line keep the defaults)
//   effect "lamp_glow" {                           (any effect key with its value: numbers, 0/1 for
//       max_particles 32                            the flags, quoted texts for names; times in
//       particles_life_time 1.5                     seconds as the file stores them)
//       texture_name "fx\glow"
//       frame_num 0x0102 0x0103
//       action collision friction 0.3 resilience 0.5   (an action by its type name, then its keys)
//   }
//   modifier "wind" { action ... }
//   system "lamp_glow" {
//       time_limit 0
//       item "lamp_glow" timetable_1 0 probability 1 flags 3 on_death_effect_name "x"
//   }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

// Compiles every source (in order, one library) into the file's bytes; false with the reason.
// version: the effect key set (1 to 5) the effects are written with.
bool compile_particle_library(const std::vector<std::string>& texts, const std::vector<std::string>& sources,
                              bool keyed, uint16_t version, std::vector<uint8_t>& bytes, std::string& why);

} // namespace content
