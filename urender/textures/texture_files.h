// The bytes of texture files: the ".dds" header and its level sizes, the crunched level files of
// the streamer, and the cube stream that writes a cube ".dds" into a cube texture piece by piece.
//
// Crunched files are our own level codec: "OCRN", u32 width, u8 format (0 BC1, 1 BC3), u8 level
// count, then one big-endian u32 offset per level; each level from its offset to the next (the
// last to the end of the file) is one bare LZ4 block of that level's BC blocks. A file of another
// shape (a real crunch file among them) decodes to nothing.
//
// Every reader checks sizes against the bytes it has and never reads or writes past them. The
// functions keep no state and run on any thread (the cube stream belongs to one request).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

constexpr uint32_t dds_header_bytes = 128;
constexpr uint32_t texture_format_bc1 = 0, texture_format_bc3 = 1, texture_format_rgba8 = 2;

struct dds_info {
    uint32_t width = 0, height = 0, depth_word = 0, mips = 1, format = texture_format_rgba8;
};

// Bytes of one level: BC1 8 per 4 x 4 block, BC3 16, RGBA8 4 per texel.
uint32_t texture_level_bytes(uint32_t format, uint32_t width, uint32_t height);
// The header of a ".dds": false unless the magic, the size (header plus every level it names) and
// the mip count (1 to the chain of its larger edge) check.
bool dds_read_header(const uint8_t* data, uint32_t size, dds_info* out);

// Writes the 128-byte header of a ".dds" that dds_read_header reads back (a cube when asked: its
// six faces follow one after the other, each with its whole chain).
void dds_write_header(const dds_info& d, bool cube, uint8_t* out);

// The 64 x 64 image a streamed texture shows before its first level arrives: one 4 x 4 block of
// the colour (a r g b from the high byte down), range-fit compressed, repeated 16 x 16 times.
// BC3 fills 4096 bytes of out, BC1 2048.
constexpr uint32_t average_image_bytes_bc1 = 2048, average_image_bytes_bc3 = 4096;
void average_colour_image(uint32_t argb, uint32_t format, uint8_t* out);
// Block-compresses an RGBA8 image (rows packed, top first) into BC1 or BC3; out takes
// texture_level_bytes(format, width, height). Edges below 4 are padded.
void bc_compress(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t format, uint8_t* out);

// What a crunched file of that width decodes to: 512 the whole chain, 1024 and 2048 level 0;
// 0 for any other width.
uint32_t crunched_output_bytes(uint32_t width, bool bc1);
// Decodes into *out (resized to the output size); false, out empty, when the file is refused.
bool crunched_decode(const uint8_t* data, uint32_t size, u_vector32<uint8_t>* out);
// Writes a crunched file of a square chain (levels from width down, `levels` of them, packed back
// to back in `chain`); false when the chain is shorter than its levels.
bool crunched_encode(uint32_t width, uint32_t format, uint32_t levels, const uint8_t* chain,
                     uint32_t chain_bytes, u_vector32<uint8_t>* out);

// An animation's ".ani" text: an optional "cycled" line (forth and back), the frame rate, then one
// frame texture name a line. Lines are cut at 255 characters; blank frame lines are skipped.
struct ani_file {
    bool cycled = false;
    int32_t rate = 0;
    u_vector<str_shared> frames;
};
// False when the text has no rate line (nothing to animate; a "cycled" line before it is kept).
bool ani_read(const uint8_t* data, uint32_t size, ani_file* out);

// Where the cube stream writes: bytes taken of a level of a face from a byte offset (fewer than
// offered when the level is full).
class cube_upload_target {
  public:
    virtual uint32_t upload_part(uint32_t face, uint32_t level, const uint8_t* data, uint32_t length,
                                 uint32_t offset) = 0;

  protected:
    ~cube_upload_target() = default;
};

// A cube ".dds" as it arrives: the header first, then every level of faces 0 to 5 in file order.
class cube_stream {
  public:
    static constexpr uint32_t no_header = 0xFFFFFFFFu;
    // False once the stream was refused (a first piece shorter than the header) or is complete.
    bool feed(const uint8_t* data, uint32_t length, cube_upload_target& target);
    bool refused() const { return refused_; }
    bool complete() const { return face_ != no_header && face_ >= 6; }
    uint32_t face() const { return face_; }
    uint32_t level() const { return level_; }
    uint32_t mips() const { return mips_; }

  private:
    uint8_t header_[dds_header_bytes] = {};
    uint32_t face_ = no_header;
    uint32_t level_ = 0;
    uint32_t written_ = 0;
    uint32_t mips_ = 1;
    bool refused_ = false;
};
