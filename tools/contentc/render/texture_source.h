// contentc texture: texture sources into the files the texture manager reads below
// content\textures\ (and the colour grades below content\cc\, a level's prefetch list in its folder).
//
//     texture "rock\\yard_rock" {
//         image "yard_rock.png"       a PNG beside the source (8-bit RGBA or anything libpng expands);
//         fill 0xFF808080             or one colour (a r g b),
//         checker 0xFF404040 0xFFC0C0C0 16    or squares of two colours, 16 texels wide,
//         noise 7 0xFF202020 0xFFE0E0E0       or value noise between two colours from a seed;
//         size 256 256                the size of a made image (a PNG brings its own)
//         rect 8 4 16 8 0x00000000    a rectangle of one colour over it (x, y, width, height in
//                                     texels), as many as wanted, later ones over earlier ones
//         format bc1                  bc1 (the default), bc3 or rgba8
//         type 0                      the metadata's kind (0 colour, 1 detail, 4 terrain, 5 bump ...)
//         no_mips                     one level only (the default is the whole chain)
//         streamable                  streamed: writes the .512/.1024/.2048 level files its size
//                                     allows (crunched ".<n>c" where the engine reads those) in
//                                     place of the ".dds"
//         priority 1                  the metadata's priority word
//         bump "rock\\yard_rock_bump" bump_height 0.4   detail "detail\\grain" 8 8 0.5
//         cube                        a cube: the image on all six faces, "face <n> fill ..." (or
//                                     checker, noise) replaces one; the ".dds" holds the six faces
//         irradiance <27 numbers>     writes <name>.dc: three rows (r, g, b) of nine coefficients
//     }
//     animation "fx\\fire" { rate 10  cycled  frame "fx\\fire_0"  frame "fx\\fire_1" }
//     grade "default" { tint 1 1 1 }      a 16 x 16 x 16 colour grade, content\cc\<name>.cc: each
//                                     colour scaled by the tint (red, green, blue)
//     level_textures "demo\\yard" { texture "rock\\yard_rock" ... }
//                                 maps\<folder>\level.textures: the 64 x 64 image of each listed
//                                 streamed texture of the same run
//
// Every texture also gets its metadata "<name>.bin", written through the engine's own record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct texture_output {
    std::string path; // below the content folder, forward slashes
    std::vector<uint8_t> bytes;
};

// Compiles the sources (their texts and file names, in order) into the files to write. `folder` of
// each source is where its images are looked up. False with the error of the first bad statement,
// a missing or unreadable image, or a name defined twice.
bool compile_textures(const std::vector<std::string>& texts, const std::vector<std::string>& files,
                      std::vector<texture_output>& out, error& err);

// The files of one texture made from pixels another tool drew (RGBA8, rows top first): the same
// files and metadata a source of that name would give, BC3 or BC1, streamed when asked. False with
// the reason (a size that does not match the pixels, a streamed texture that is not a power of two
// of at least 64 on each side).
bool image_texture_files(const std::string& name, const std::vector<uint8_t>& rgba, uint32_t width,
                         uint32_t height, bool bc3, bool streamable, std::vector<texture_output>& out,
                         std::string& why);

} // namespace content
