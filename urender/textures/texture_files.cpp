/*
 * Reads and writes the byte layouts of texture files: DDS headers, crunched level files, animation
 * lists and cube files that arrive in pieces. texture_level_bytes is the common measure, from
 * which the DDS reader and writer and both crunched directions take their sizes. DDS fields are
 * little-endian and crunched fields big-endian, hence two sets of byte helpers. A cube_stream
 * keeps its place between calls, so its pieces must be fed in file order.
 */
#include "urender/textures/texture_files.h"

#include <cstdlib>
#include <cstring>

#include <squish.h>

#include "core/compression/lz4_wrappers.h"

namespace {

// Assembled from single bytes, so neither the alignment of p nor the byte order of the host
// matters.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

constexpr uint8_t crunched_magic[4] = {'O', 'C', 'R', 'N'};
constexpr uint32_t crunched_fixed = 10; // magic, width, format, level count
constexpr uint32_t chain_512_levels = 10;
constexpr uint32_t dds_mip_flag = 0x20000;

// Counts the halvings down to 1, both ends included: 512 gives 10, 5 gives 3 (5, 2, 1) and 1 gives
// 1.
uint32_t chain_length(uint32_t edge) {
    uint32_t n = 1;
    while (edge > 1) {
        edge /= 2;
        ++n;
    }
    return n;
}

// The next line of [p, end): at most 255 characters kept, ends at CR or LF.
bool next_line(const char*& p, const char* end, char (&out)[256]) {
    // Skipping a whole run of CR and LF makes CRLF one break and drops empty lines.
    while (p < end && (*p == '\r' || *p == '\n'))
        ++p;
    if (p >= end) return false;
    uint32_t n = 0;
    // Characters past the 255th are consumed without being stored, so the tail of a long line is
    // not taken for the next line.
    for (; p < end && *p != '\r' && *p != '\n'; ++p)
        if (n < 255) out[n++] = *p;
    out[n] = 0;
    return true;
}

// Works in place: cuts the tail with a zero and returns a pointer into s past the leading blanks.
// The cast to uint8_t keeps bytes from 128 up from counting as blanks where char is signed.
char* trim_controls(char* s) {
    while (*s && uint8_t(*s) <= 32)
        ++s;
    size_t n = std::strlen(s);
    while (n && uint8_t(s[n - 1]) <= 32)
        s[--n] = 0;
    return s;
}

// Setting bit 0x20 removes the case of ASCII letters. The last comparison holds only when both
// strings end together, so a mere prefix does not match.
bool same_word(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return false;
    return *a == *b;
}

} // namespace

bool ani_read(const uint8_t* data, uint32_t size, ani_file* out) {
    *out = ani_file{};
    if (!data) return false;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    char line[256];
    if (!next_line(p, end, line)) return false;
    if (same_word(trim_controls(line), "cycled")) {
        out->cycled = true;
        if (!next_line(p, end, line)) return false;
    }
    // strtol gives 0 for text without a number, so such a line is still used up as the rate and
    // does not become a frame name.
    out->rate = int32_t(std::strtol(trim_controls(line), nullptr, 10));
    while (next_line(p, end, line)) {
        const char* name = trim_controls(line);
        if (name[0]) out->frames.push_back(str_shared(name));
    }
    return true;
}

// Edges below 4 count as 4 for the block formats, because a whole block is the least they store: a
// 1 x 1 level takes 8 bytes in BC1 and 16 in BC3. The 64-bit product lets a 65536 x 65536 level in
// BC3 come back as 0xFFFFFFFF instead of wrapping to 0.
uint32_t texture_level_bytes(uint32_t format, uint32_t width, uint32_t height) {
    const uint64_t w = width < 4 ? 4 : width, h = height < 4 ? 4 : height;
    uint64_t n = 0;
    if (format == texture_format_rgba8)
        n = uint64_t(width) * height * 4;
    else
        n = format == texture_format_bc1 ? w * h / 2 : w * h;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

// Fills a local copy and stores it only after the last check, so a refused file leaves *out as it
// was.
bool dds_read_header(const uint8_t* data, uint32_t size, dds_info* out) {
    if (!data || size < dds_header_bytes || std::memcmp(data, "DDS ", 4) != 0) return false;
    dds_info d;
    d.height = le32(data + 12);
    d.width = le32(data + 16);
    d.depth_word = le32(data + 24);
    d.mips = (le32(data + 8) & dds_mip_flag) ? le32(data + 28) : 1;
    const uint8_t* fourcc = data + 84;
    // A zero code means uncompressed texels; a nonzero code other than DXT1 is read as BC3.
    if (le32(fourcc) == 0)
        d.format = texture_format_rgba8;
    else
        d.format = std::memcmp(fourcc, "DXT1", 4) == 0 ? texture_format_bc1 : texture_format_bc3;
    if (!d.width || !d.height || d.width > 16384 || d.height > 16384) return false;
    if (d.mips == 0) d.mips = 1; // a set flag with a zero count still has its top level
    // Limits the loop below as well: with edges up to 16384 it runs at most 15 times.
    if (d.mips > chain_length(d.width > d.height ? d.width : d.height)) return false;
    // An 8 x 8 BC1 file with 4 levels needs 128 + 32 + 8 + 8 + 8 = 184 bytes.
    uint64_t need = dds_header_bytes;
    uint32_t w = d.width, h = d.height;
    for (uint32_t i = 0; i < d.mips; ++i) {
        need += texture_level_bytes(d.format, w, h);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    if (need > size) return false;
    *out = d;
    return true;
}

// For 512 in BC1 the ten levels add up to 174776 bytes, from 131072 for the top one to 8 for each
// of the last three. The decoder takes a result of 0 as a refusal.
uint32_t crunched_output_bytes(uint32_t width, bool bc1) {
    uint32_t n = 0;
    if (width == 512)
        for (uint32_t s = 512; s >= 1; s /= 2)
            n += texture_level_bytes(bc1 ? texture_format_bc1 : texture_format_bc3, s, s);
    else if (width == 1024 || width == 2048)
        n = texture_level_bytes(bc1 ? texture_format_bc1 : texture_format_bc3, width, width);
    return n;
}

bool crunched_decode(const uint8_t* data, uint32_t size, u_vector32<uint8_t>* out) {
    out->free();
    if (!data || size < crunched_fixed || std::memcmp(data, crunched_magic, 4) != 0) return false;
    const uint32_t width = be32(data + 4);
    const uint8_t format = data[8];
    const uint32_t count = data[9];
    if (format > 1) return false;
    const bool bc1 = format == 0;
    const uint32_t total = crunched_output_bytes(width, bc1);
    if (!total) return false;
    // Above 512 just the first level is decoded, even when the file lists more; the second offset
    // then only marks where the first block ends.
    const uint32_t wanted = width == 512 ? chain_512_levels : 1;
    // The count comes from a single byte, so the table ends at 1030 at most and the sum cannot
    // wrap.
    const uint32_t table_end = crunched_fixed + 4 * count;
    if (count < wanted || table_end > size) return false;
    // Every range must lie inside the file and follow the one before.
    auto range = [&](uint32_t i, uint32_t* begin, uint32_t* end) {
        *begin = be32(data + crunched_fixed + 4 * i);
        *end = i + 1 < count ? be32(data + crunched_fixed + 4 * (i + 1)) : size;
        return *begin >= table_end && *begin <= *end && *end <= size;
    };
    if (!out->resize(total)) return false;
    uint32_t at = 0, edge = width;
    for (uint32_t i = 0; i < wanted; ++i, edge /= 2) {
        uint32_t b = 0, e = 0;
        const uint32_t n = texture_level_bytes(bc1 ? texture_format_bc1 : texture_format_bc3, edge, edge);
        if (!range(i, &b, &e) || at + n > total ||
            !lz4_raw_decompress(data + b, e - b, out->data() + at, n)) {
            // Emptied on a failure midway, so the caller never gets part of a chain.
            out->free();
            return false;
        }
        at += n;
    }
    return true;
}

// An offset is known only once the blocks before it are compressed, so the blocks gather in packed
// and the header and table are written last. Offsets are stored from the start of the file: with
// 10 levels the table ends at 50, which is the first offset.
bool crunched_encode(uint32_t width, uint32_t format, uint32_t levels, const uint8_t* chain,
                     uint32_t chain_bytes, u_vector32<uint8_t>* out) {
    out->free();
    if (levels == 0 || levels > 255 || format > 1) return false;
    u_vector32<uint8_t> packed;
    u_vector32<uint32_t> offsets;
    const uint32_t table_end = crunched_fixed + 4 * levels;
    uint32_t at = 0, edge = width;
    for (uint32_t i = 0; i<levels; ++i, edge = edge> 1 ? edge / 2 : 1) {
        const uint32_t n = texture_level_bytes(format, edge, edge);
        if (at + n > chain_bytes) return false;
        const uint32_t base = packed.size();
        // Grows by the worst case, compresses into the new tail and then cuts back to the real
        // length, so the next block follows without a gap. The data pointer is taken after the
        // resize, which may move the storage.
        if (!packed.resize(base + lz4_block_bound(n))) return false;
        const uint32_t len = lz4_raw_compress(chain + at, n, packed.data() + base, lz4_block_bound(n));
        if (!len) return false;
        packed.resize(base + len);
        offsets.push_back(table_end + base);
        at += n;
    }
    if (!out->resize(table_end + packed.size())) return false;
    uint8_t* p = out->data();
    std::memcpy(p, crunched_magic, 4);
    put_be32(p + 4, width);
    p[8] = uint8_t(format);
    p[9] = uint8_t(levels);
    for (uint32_t i = 0; i < levels; ++i)
        put_be32(p + crunched_fixed + 4 * i, offsets[i]);
    std::memcpy(p + table_end, packed.data(), packed.size());
    return true;
}

// A piece may span several levels or faces, and a level may span several pieces; face_, level_ and
// written_ carry the position from call to call.
bool cube_stream::feed(const uint8_t* data, uint32_t length, cube_upload_target& target) {
    if (refused_ || complete()) return false;
    uint32_t pos = 0;
    while (pos < length) {
        if (face_ == no_header) {
            // The header must come whole in the first piece: nothing is known before it.
            if (length - pos < dds_header_bytes) {
                refused_ = true;
                return false;
            }
            std::memcpy(header_, data + pos, dds_header_bytes);
            pos += dds_header_bytes;
            const uint32_t m = le32(header_ + 28);
            // A zero count still means a top level, and the upper limit keeps a damaged count from
            // holding the stream on one face.
            mips_ = m == 0 ? 1 : (m > 16 ? 16 : m);
            face_ = 0;
            continue;
        }
        if (face_ >= 6) break; // bytes past the sixth face have nowhere to go
        const uint32_t offered = length - pos;
        // The target decides where a level ends: taking fewer bytes than offered, even 0, means it
        // is full. With 100 offered and 64 taken, the other 36 start the next level at offset 0.
        const uint32_t taken = target.upload_part(face_, level_, data + pos, offered, written_);
        pos += taken < offered ? taken : offered;
        written_ += taken;
        if (taken < offered) {
            // The level is full: the rest of the piece starts the next level.
            written_ = 0;
            if (++level_ >= mips_) {
                level_ = 0;
                ++face_;
            }
        }
    }
    return !complete();
}

void average_colour_image(uint32_t argb, uint32_t format, uint8_t* out) {
    uint8_t block[16 * 4];
    for (uint32_t i = 0; i < 16; ++i) {
        // squish reads texels as r, g, b, a bytes, so 0xFF102030 becomes 10 20 30 FF.
        block[i * 4 + 0] = uint8_t(argb >> 16);
        block[i * 4 + 1] = uint8_t(argb >> 8);
        block[i * 4 + 2] = uint8_t(argb);
        block[i * 4 + 3] = uint8_t(argb >> 24);
    }
    const bool bc3 = format == texture_format_bc3;
    const uint32_t block_bytes = bc3 ? 16 : 8;
    squish::Compress(block, out, (bc3 ? squish::kDxt5 : squish::kDxt1) | squish::kColourRangeFit);
    for (uint32_t i = 1; i < 256; ++i)
        std::memcpy(out + i * block_bytes, out, block_bytes);
}

void bc_compress(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t format, uint8_t* out) {
    squish::CompressImage(rgba, int(width), int(height), out,
                          format == texture_format_bc3 ? squish::kDxt5 : squish::kDxt1);
}

void dds_write_header(const dds_info& d, bool cube, uint8_t* out) {
    // The zero fill matters at offset 84: nothing is stored there for RGBA8, and dds_read_header
    // takes the zero code as uncompressed.
    std::memset(out, 0, dds_header_bytes);
    std::memcpy(out, "DDS ", 4);
    put_le32(out + 4, 124);
    // caps, height, width, pixel format, and the level count when there is a chain
    put_le32(out + 8, 0x1007u | (d.format == texture_format_rgba8 ? 0x8u : 0x80000u) |
                          (d.mips > 1 ? dds_mip_flag : 0u));
    put_le32(out + 12, d.height);
    put_le32(out + 16, d.width);
    put_le32(out + 20, texture_level_bytes(d.format, d.width, d.height));
    put_le32(out + 24, d.depth_word);
    put_le32(out + 28, d.mips);
    put_le32(out + 76, 32);
    if (d.format == texture_format_rgba8) {
        put_le32(out + 80, 0x41); // RGB with alpha
        put_le32(out + 88, 32);
        // These masks describe texels whose bytes lie in memory as b, g, r, a.
        put_le32(out + 92, 0x00FF0000u);
        put_le32(out + 96, 0x0000FF00u);
        put_le32(out + 100, 0x000000FFu);
        put_le32(out + 104, 0xFF000000u);
    } else {
        put_le32(out + 80, 0x4); // four-character code
        std::memcpy(out + 84, d.format == texture_format_bc1 ? "DXT1" : "DXT5", 4);
    }
    // A cube carries the complex bit (0x8) even with a single level; a chain sets it together with
    // the mipmap bit.
    put_le32(out + 108, 0x1000u | (d.mips > 1 ? 0x400008u : 0u) | (cube ? 0x8u : 0u));
    if (cube) put_le32(out + 112, 0xFE00u); // every face
}
