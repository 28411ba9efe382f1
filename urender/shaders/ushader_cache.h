// ushader_cache: the shader package of the render configuration, "content\shaders\shaders." + API
// + quality + (DX11) tessellation suffix. The file is chunks of {u32 id, u32 size, payload}; each
// payload is {u32 key (CRC-32 of the lower-cased shader key), u32 unpacked size, 8 reserved bytes,
// one LZ4 block of the compiled effect}. The table keeps one entry per key, sorted by key, the first
// chunk of a key winning; the file stays loaded and an effect is unpacked only when asked for.
//
// Damaged packages: a chunk whose payload is under 16 bytes or reaches past the file ends the scan;
// an unpacked size above max_unpacked is skipped with a line, and a block that does not unpack to
// exactly its size fails its lookup with a line. A missing package gives an empty table.
//
// Threads: lookup under "shader-cache" from any thread; load only where no lookup runs.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

// The package's key record: checksum, record size (20), API (0 DX9, 1 DX10, 2 DX11), quality 0..3,
// tessellation field.
struct shader_package_key {
    uint32_t checksum = 0;
    uint32_t size = 20;
    uint32_t api = 2;
    uint32_t quality = 3;
    uint32_t tessellation = 0;
};

// "_tess" when the tessellation field is on (r_dx11_tess 1), else "_notess": the one mapping the game
// and the package builder share.
const char* shader_package_tess_suffix(uint32_t tessellation);
// "content\shaders\shaders.dx11_high_tess" and so on; false when it does not fit.
bool shader_package_name(const shader_package_key& key, char* out, uint32_t capacity);
// "cache\shaders_dx11\" and its kin for the API (nothing reads or writes there).
const char* shader_cache_folder(int32_t api);

// Appends one chunk {id 0, size, key CRC, unpacked size, 8 zero bytes, LZ4 block} for the key text
// (lower-cased here); false when the block cannot be made.
bool shader_package_append(u_vector32<uint8_t>& package, const char* key, const uint8_t* effect,
                           uint32_t size);

class ushader_cache {
  public:
    static constexpr uint32_t max_unpacked = 16u << 20;

    // Chooses the package for the key record, reads it and rebuilds the table (logged).
    void load(const shader_package_key& key);
    // The table from package bytes (copied; the cache keeps them).
    void load_bytes(const uint8_t* bytes, uint32_t size);
    // The compiled effect of the shader key's CRC (the key text for the message), unpacked into out.
    // False, logged, when the package has no such key or its block is damaged.
    bool lookup(const str_shared& key, u_vector<uint8_t>& out) {
        return lookup_crc(key.crc(), key.c_str(), out);
    }
    // The same by the key's CRC (text: for the messages).
    bool lookup_crc(uint32_t crc, const char* text, u_vector<uint8_t>& out);
    uint32_t size() const { return table_.size(); }
    uint32_t key_at(uint32_t i) const { return i < table_.size() ? table_[i].key : 0; }

  private:
    struct entry {
        uint32_t key;
        uint32_t unpacked;
        uint32_t offset; // of the payload's LZ4 block in file_
        uint32_t length;
    };
    u_vector<entry> table_;
    u_vector32<uint8_t> file_;
};
