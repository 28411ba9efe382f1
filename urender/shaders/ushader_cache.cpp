/*
 * Reads the package into memory, indexes its chunks by key CRC, and unpacks single effects on
 * request. load picks the file name and passes the bytes to load_bytes, which builds the sorted
 * table that lookup_crc searches. shader_package_append writes the chunk layout that load_bytes
 * reads, so the two must change together.
 */
#include "urender/shaders/ushader_cache.h"

#include "core/compression/lz4_wrappers.h"
#include "core/strings/str_helpers.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/vfs.h"
#include "urender/settings/render_names.h"

#include <cstdio>
#include <cstring>

const char* shader_package_tess_suffix(uint32_t tessellation) {
    return tessellation == 1 ? "_tess" : "_notess";
}

// Out-of-range values fall back to "dx11" and "_vhigh", but the tessellation suffix depends on the
// raw API: 8 with quality 3 gives "shaders.dx11_vhigh" with no suffix.
bool shader_package_name(const shader_package_key& key, char* out, uint32_t capacity) {
    static const char* const apis[] = {"dx9", "dx10", "dx11"};
    static const char* const qualities[] = {"_low", "_nrm", "_high", "_vhigh"};
    const char* api = key.api < 3 ? apis[key.api] : "dx11";
    const char* quality = key.quality < 4 ? qualities[key.quality] : "_vhigh";
    const char* tess = key.api == 2 ? shader_package_tess_suffix(key.tessellation) : "";
    const int n = std::snprintf(out, capacity, "content\\shaders\\shaders.%s%s%s", api, quality, tess);
    // snprintf returns the full length it wanted, so a result equal to capacity already means a
    // cut name.
    return n > 0 && uint32_t(n) < capacity;
}

const char* shader_cache_folder(int32_t api) {
    switch (api) {
    case 0:
        return "cache\\shaders_dx9\\";
    case 1:
        return "cache\\shaders_dx10\\";
    case 2:
        return "cache\\shaders_dx11\\";
    default:
        return "cache\\shaders_unknown_api\\";
    }
}

// Clears the old package first, so a name that does not fit or a file that is not there leaves an
// empty table.
void ushader_cache::load(const shader_package_key& key) {
    table_.free();
    file_.free();
    char name[260];
    if (!shader_package_name(key, name, sizeof name)) return;
    log_printf("* [render] selected shaders package: [%s]", name);
    vfs* v = vfs::instance();
    ref_ptr<memory_reader> r = v ? v->read_file(name) : ref_ptr<memory_reader>();
    const uint32_t size = r && r->size > 0 ? uint32_t(r->size) : 0;
    log_printf("* [render] ushader_cache::binfile %d bytes", int(size));
    if (size) load_bytes(r->data, size);
}

namespace {
// Assembled byte by byte, little-endian, because chunks follow each other without alignment.
uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

void ushader_cache::load_bytes(const uint8_t* bytes, uint32_t size) {
    table_.free();
    file_.free();
    if (!bytes || !size || !file_.assign(bytes, bytes + size)) return;
    table_.reserve(64);
    uint32_t pos = 0;
    // pos never passes size, so the unsigned subtraction cannot wrap. A tail under 8 bytes is
    // ignored.
    while (size - pos >= 8) {
        const uint32_t length = get_u32(file_.data() + pos + 4);
        const uint32_t payload = pos + 8;
        // Compared with what is left rather than by adding to payload, which could overflow with a
        // huge length.
        if (length < 16 || length > size - payload) {
            log_printf("! [render] shaders package: damaged chunk at %u, the rest is ignored", pos);
            break;
        }
        const uint32_t key = get_u32(file_.data() + payload);
        const uint32_t unpacked = get_u32(file_.data() + payload + 4);
        // Moves on before the checks below, so their continue reaches the next chunk. A chunk at 0
        // with length 40 has its payload at 8, its block at 24 with 24 bytes, and its successor at
        // 48.
        pos = payload + length;
        if (unpacked == 0 || unpacked > max_unpacked) {
            log_printf("! [render] shaders package: key %08x unpacks to %u bytes, skipped", key, unpacked);
            continue;
        }
        entry* at = table_.lower_bound(key);
        if (at != table_.end() && at->key == key) continue; // the first chunk of a key wins
        table_.insert_sorted(entry{key, unpacked, payload + 16, length - 16});
    }
}

// A binary search by CRC; text serves only the messages. A missing key leaves out untouched, while
// a failed unpacking empties it.
bool ushader_cache::lookup_crc(uint32_t crc, const char* text, u_vector<uint8_t>& out) {
    lock_guard<named_lock> g(render_lock(render_lock_shader_cache));
    if (!text) text = "";
    const entry* e = table_.find_sorted(crc);
    if (e == table_.end()) {
        log_printf(
            "!Cannot Find Precompiled Shader! Shader: [%s], Add It To [shaders.pf] And Rebuild Content "
            "Packages!",
            text);
        return false;
    }
    if (!out.resize(e->unpacked) ||
        !lz4_raw_decompress(file_.data() + e->offset, e->length, out.data(), e->unpacked)) {
        log_printf("! [render] shaders package: the effect of [%s] is damaged", text);
        out.clear();
        return false;
    }
    return true;
}

// Packs the effect first and touches the package only once the block exists. Keys of 260
// characters or more are refused.
bool shader_package_append(u_vector32<uint8_t>& package, const char* key, const uint8_t* effect,
                           uint32_t size) {
    if (!key || !effect || !size || size > ushader_cache::max_unpacked) return false;
    char lowered[260];
    const size_t n = std::strlen(key);
    if (n >= sizeof lowered) return false;
    std::memcpy(lowered, key, n + 1);
    // Must match the lower-casing in effect_by_name, or the CRC stored here would not be found.
    lower_case_ascii(lowered);
    const str_shared name(lowered);
    u_vector<uint8_t> block;
    if (!block.resize(lz4_block_bound(size))) return false;
    const uint32_t packed = lz4_raw_compress(effect, size, block.data(), block.size());
    if (!packed) return false;
    // The chunk size counts the 16 payload bytes before the block: 100 packed bytes store 116, and
    // the whole chunk takes 124. Bytes 16 to 23 of the head stay zero.
    const uint32_t words[4] = {0, packed + 16, name.crc(), size};
    uint8_t head[24] = {};
    for (uint32_t w = 0; w < 4; ++w)
        for (uint32_t b = 0; b < 4; ++b)
            head[w * 4 + b] = uint8_t(words[w] >> (8 * b));
    // Words 0 and 1 are the chunk's id and size; the payload starts with the key and unpacked size.
    if (!package.reserve(package.size() + 24 + packed)) return false;
    for (uint8_t c : head)
        package.push_back(c);
    for (uint32_t i = 0; i < packed; ++i)
        package.push_back(block[i]);
    return true;
}
