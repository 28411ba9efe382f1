// texture_metadata: what the renderer knows of a texture beyond its pixels, read once at device
// start from the ".bin" file beside every texture under "content\textures\" and found by name.
//
// A record packs its kind, size, flags and detail settings into two words (the layout below), so a
// texture object holds one counted pointer instead of a copy. Names are the file's path below the
// textures folder without extension, in lower case as the file search reports them; lookups
// lower-case the name they are given, so content may spell a name in any case.
//
// The table hashes names into 53 buckets by the CRC-32 their shared string carries. A lookup first
// follows the alias table (one step, no chains), so every reader of metadata sees the alias
// target's record.
//
// Threads: the table is filled and emptied where no frame runs (device start and teardown);
// lookups run on any thread and only read. Records come from a pool under a spin lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class archive_stream;
class texture_aliases;
class vfs;

// A metadata file's values as stored, before packing: the one list of its fields, in file order,
// which the reader and the content tool share.
struct texture_metadata_file {
    str_shared bump_name, det_name, aux0_name, aux1_name;
    uint8_t type = 0;
    uint32_t width = 0, height = 0;
    float bump_height = 0.0f;
    uint8_t displ_type = 0;
    float displ_height = 0.005f;
    bool animated = false, mipmapped = false, streamable = false;
    uint8_t priority = 0;
    float det_u_scale = 0.0f, det_v_scale = 0.0f, det_intensity = 0.0f;
    uint8_t format = 0;
    uint32_t avg_color = 0;

    // Reads or writes by the archive's direction; false when the archive failed.
    bool io(archive_stream& ar);
};

struct texture_metadata : ref_counted {
    enum : uint32_t {
        type_diffuse = 0,
        type_detail_mul = 1,
        type_diffuse_terrain = 4,
        type_bump = 5,
    };
    enum : uint32_t { format_bc1 = 0, format_bc3 = 1 };
    // Word A.
    enum : uint32_t {
        a_animated = 1u << 28,
        a_mipmapped = 1u << 29,
        a_streamable = 1u << 30,
        a_priority = 1u << 31,
    };

    texture_metadata();
    // Copies are plain records: the count and the pool mark are never copied.
    texture_metadata(const texture_metadata& o) : ref_counted() { *this = o; }
    texture_metadata& operator=(const texture_metadata& o);
    ~texture_metadata() override = default;
    // Back to the pool (pooled records) or deleted (plain ones: tests and copies on the heap).
    void dispose(int flags) override;

    // A record from the pool with one reference for the caller; null when memory ran out.
    static texture_metadata* create();

    // Fills the record from an open archive, keys in the file's order. False when the archive
    // failed; the fields read before the failure stay.
    bool read(archive_stream& ar);
    // Packs stored values into this record (names, words, height, colour; the name stays).
    void pack(const texture_metadata_file& f);

    // log2 of a size as the files store it: truncated, low 4 bits; 0 (and below) counts as 1.
    static uint32_t size_code(uint32_t size);
    // A bump height as its 6-bit code: x 127 truncated, clamped to 1..63.
    static uint32_t bump_height_code(float height);

    uint32_t type() const { return word_a & 0xF; }
    uint32_t width() const { return 1u << ((word_a >> 4) & 0xF); }
    uint32_t height() const { return 1u << ((word_a >> 8) & 0xF); }
    uint32_t depth_code() const { return (word_a >> 12) & 0xF; }
    uint32_t bump_height_bits() const { return (word_a >> 16) & 0x3F; }
    // The shaders take the code over 128, not the 127 it was made with.
    float bump_height() const { return float(bump_height_bits()) / 128.0f; }
    // On a bump texture: 0 none, 1 parallax, 2 displacement with tessellation, 3 displacement.
    uint32_t displacement() const { return (word_a >> 22) & 3; }
    bool animated() const { return (word_a & a_animated) != 0; }
    bool mipmapped() const { return (word_a & a_mipmapped) != 0; }
    bool streamable() const { return (word_a & a_streamable) != 0; }
    bool priority() const { return (word_a & a_priority) != 0; }
    float detail_u_scale() const { return float(word_b & 0x3FF) / 16.0f; }
    float detail_v_scale() const { return float((word_b >> 10) & 0x3FF) / 16.0f; }
    float detail_intensity() const { return float((word_b >> 20) & 0x3F) / 63.0f * 1.5f; }
    uint32_t format() const { return (word_b >> 26) & 0x1F; }

    void set_type(uint32_t t) { word_a = (word_a & ~0xFu) | (t & 0xF); }
    void set_displacement(uint32_t d) { word_a = (word_a & ~(3u << 22)) | ((d & 3) << 22); }
    void set_size(uint32_t w, uint32_t h) {
        word_a = (word_a & ~0xFF0u) | (size_code(w) << 4) | (size_code(h) << 8);
    }
    void set_flag(uint32_t bit, bool on) { word_a = on ? (word_a | bit) : (word_a & ~bit); }
    void set_format(uint32_t f) { word_b = (word_b & ~(0x1Fu << 26)) | ((f & 0x1F) << 26); }

    str_shared name;
    str_shared bump_name, detail_name, aux0_name, aux1_name;
    uint32_t word_a = 0;
    uint32_t word_b = 0;
    float displacement_height = 0.005f;
    uint32_t avg_color = 0; // a r g b from the high byte down

  private:
    bool pooled_ = false;
};

class texture_metadata_table {
  public:
    static constexpr uint32_t bucket_count = 53;

    texture_metadata_table() = default;
    ~texture_metadata_table() { clear(); }
    texture_metadata_table(const texture_metadata_table&) = delete;
    texture_metadata_table& operator=(const texture_metadata_table&) = delete;

    // Reads every "*.bin" below "content\textures\" of the file system; a file that does not open
    // as an archive adds nothing. Returns the number of records added.
    uint32_t load(vfs* fs);
    // The record of the name or of its alias target; the static empty reference when there is
    // none. Valid while the table is not emptied.
    const ref_ptr<texture_metadata>& find(const str_shared& name) const;
    // The same by text (any case); null when there is none.
    const texture_metadata* find(const char* name) const;
    // Stores a copy; a record of the same name is replaced. False when memory ran out.
    bool add(const texture_metadata& m);
    void clear();

    // The alias table lookups follow (null: none); the texture manager sets its own.
    void set_aliases(const texture_aliases* a) { aliases_ = a; }
    uint32_t size() const { return count_; }
    bool loaded() const { return loaded_ != 0; }
    static uint32_t bucket_of(const str_shared& name) { return name.crc() % bucket_count; }
    const u_vector<ref_ptr<texture_metadata>>& bucket(uint32_t i) const { return buckets_[i]; }

  private:
    ref_ptr<texture_metadata>* slot(const str_shared& name);

    u_vector<ref_ptr<texture_metadata>> buckets_[bucket_count];
    const texture_aliases* aliases_ = nullptr;
    uint32_t count_ = 0;
    uint32_t loaded_ = 0;
};

// Texture names as the tables key them: lower case, null for a null or empty text.
str_shared texture_name_key(const char* name);
