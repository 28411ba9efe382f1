// vfx_writer: writes the packed content the engine reads: the index "content.vfx" with its package
// files, patch indexes "patch.vfx0" to "patch.vfx6", and the records file "content\config.bin".
//
// Two levels. The index records below are written exactly as given (tests build damaged indexes
// from them); content_tree lays a set of files out as a consistent tree: folders breadth first with
// their children contiguous and in name order, names scrambled with a key of their own, files
// optionally stored as LZ4 block sequences, typed data files gathered into config.bin records.
//
// Failures are return values with a message in *error; nothing throws.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vfx {

using bytes = std::vector<uint8_t>;

// ---- index records as stored -------------------------------------------------------------------

struct index_header {
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    uint8_t kept[16] = {};
};

struct index_package {
    std::string name; // "content" followed by a number
    std::vector<std::string> levels;
};

struct index_entry {
    uint16_t flags = 0;
    uint16_t child_count = 0; // folder
    uint32_t first_child = 0;
    uint16_t package = 0; // file
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t stored_size = 0;
    std::string name;
    uint8_t key = 0x5A;       // scrambling key of the name
    int name_length_bias = 0; // added to the stored length byte (damaged indexes for tests)

    static index_entry folder(const std::string& name, uint32_t first_child, uint16_t child_count,
                              uint16_t extra_flags = 0);
    static index_entry file(const std::string& name, uint16_t package, uint32_t offset, uint32_t size,
                            uint32_t stored_size);
};

struct index_copy {
    uint16_t flags = 0;
    uint16_t package = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t stored_size = 0;
    uint32_t primary = 0; // index of the file in the base entries
};

struct base_index {
    index_header header;
    std::vector<index_package> packages;
    std::vector<index_entry> entries; // entry 0 is the root folder
    std::vector<index_copy> copies;
};

struct patch_index {
    index_header header;
    std::string package;
    std::vector<index_entry> entries;
};

constexpr uint16_t flag_end_of_chain = 4;
constexpr uint16_t flag_folder = 8;

bytes write_base_index(const base_index& index);
bytes write_patch_index(const patch_index& index);

// A file's bytes as a sequence of LZ4 blocks of at most 196608 bytes each, compressed as one stream
// (each block may refer back into the ones before).
bytes lz4_pack(const uint8_t* data, size_t size);

// ---- configuration records ---------------------------------------------------------------------

struct config_record {
    std::string path; // content path; the id is the CRC-32 of its lower-cased form
    bytes payload;
};

uint32_t config_record_id(const std::string& path);
// Records in the given order (the first of two with one id is the one found).
bytes write_config_records(const std::vector<config_record>& records);

// The typed data files of a tree: "content\scripts\...\*.bin" (any case).
bool is_typed_data_path(const std::string& path);

bool write_host_file(const std::string& path, const bytes& data, std::string* error);
bool read_host_file(const std::string& path, bytes* data, std::string* error);

// ---- content trees -----------------------------------------------------------------------------

struct tree_options {
    bool lz4 = false;
    // A new package starts when the next file would take the current one past this size.
    uint64_t package_bytes = uint64_t(1) << 30;
    // Level names ("ulmar\l01_hunter"): the files below "content\maps\<name>\" go into a package of
    // their own that lists the level.
    std::vector<std::string> levels;
    // (file, after): one more copy of the file, stored right after the file `after` (in its package),
    // or at the end of the file's own package when `after` is empty.
    std::vector<std::pair<std::string, std::string>> copies;
    // Gathers the typed data files into "content\config.bin".
    bool config_records = true;
};

class content_tree {
  public:
    // Content paths: components separated by backslashes, no leading or trailing separator, no
    // empty, "." or ".." components, each at most 254 bytes, the whole below 260.
    bool add_file(const std::string& path, bytes data, std::string* error);
    // Every regular file below a host folder, under `prefix` (a content path, may be empty).
    bool add_host_folder(const std::string& host, const std::string& prefix, std::string* error);

    // Writes "content.vfx" and its packages into the host folder `out` (created when missing).
    bool write(const std::string& out, const tree_options& options, std::string* error) const;
    // Writes the next free patch index over the content already in `out`: folders that exist there
    // are overlaid, new ones added, files added or replaced. Its one package takes the next number.
    // *patch_number receives the patch's number (0 to 6).
    bool write_patch(const std::string& out, const tree_options& options, uint32_t* patch_number,
                     std::string* error) const;

    size_t file_count() const { return files_.size(); }
    const std::map<std::string, bytes>& files() const { return files_; }

  private:
    std::map<std::string, bytes> files_;
};

bool valid_content_path(const std::string& path, std::string* why);

} // namespace vfx
