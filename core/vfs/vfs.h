// vfs: the virtual file system over the packed content.
//
// The index "content.vfx" describes a tree of folders and files whose bytes lie in package files
// named "content" followed by a number. Up to seven patch indexes ("%spatch.vfx%d", 0 to 6) overlay
// that tree with newer folders and files: an overlaid folder links to its newest version, and a
// lookup searches the chain newest first before the folder's own children. A patch overlays a
// folder once at most (a second overlay is logged and left out), so a chain is at most eight long. Some files
// of the base tree are stored more than once; an open picks the copy nearest to where the previous read of
// the same table ended, so a run of reads keeps moving forward through one package.
//
// Paths keep the system's form: components separated by backslashes, no leading separator, names
// compared exactly (case matters). Opening a file yields a counted memory_reader over the whole
// file, decoded when it is stored as LZ4 blocks.
//
// Index files are checked whole before anything is mounted: counts that pass the end, child ranges
// outside their table, package indices beyond the stored packages or names longer than their bytes
// refuse the file with a log line and leave its table empty.
//
// Threads: the tables are fixed once mounted, so lookups take no lock and may run on any thread.
// Every seek and read of a package file and the opening of package files happen under the
// process's "vfs" lock (vfs_lock()), one package read at a time. The copy cursors are single atomic
// words: concurrent opens only steer each other's choice of copy, never tear it. Mount and unmount
// must not overlap any other call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/files/memory_reader.h"
#include "core/files/raw_file.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class named_lock;
class io_bytes;
class io_file_source;

constexpr uint16_t vfs_flag_end_of_chain = 4; // a folder new in its patch: its link is not followed
constexpr uint16_t vfs_flag_folder = 8;

constexpr uint32_t vfs_table_count = 9; // 0 base, 1 to 7 patches, 8 the copies of base files
constexpr uint32_t vfs_copy_table = 8;
constexpr uint32_t vfs_patch_count = 7;
constexpr uint32_t vfs_max_packages = 127;
constexpr uint16_t vfs_no_package = 0xFFFF;

struct vfs_entry {
    str_shared name;
    uint16_t flags = 0;
    // file
    uint16_t package = 0;
    uint32_t size = 0;        // bytes after decoding
    uint32_t stored_size = 0; // bytes in the package; equal to size when stored as they are
    uint32_t offset = 0;
    int32_t next_copy = -1; // index in the copy table, -1 for none
    // folder
    uint32_t child_count = 0;
    uint32_t first_child = 0;
    uint32_t link_table = 0; // the newer folder overlaying this one, table 0 for none
    uint32_t link_index = 0;

    bool is_folder() const { return (flags & vfs_flag_folder) != 0; }
};

struct vfs_package {
    str_shared name; // "content" followed by a number
    str_shared path; // the content root followed by the name
    u_vector<str_shared> levels;
    raw_file file; // opened on first use, under the "vfs" lock
    uint32_t number = 0;
};

class vfs {
  public:
    // The process's file system over content_root(), created and mounted on first use (also the
    // asynchronous queue's file read from then on); null when it cannot be allocated. Code that the
    // mount runs on its own thread already finds it; other threads wait for the finished mount.
    static vfs* instance();

    // A file system over another content root (tools and tests); mounts at once.
    explicit vfs(const char* content_root);
    // An empty file system with no root, for mount_from.
    vfs() = default;
    ~vfs();
    vfs(const vfs&) = delete;
    vfs& operator=(const vfs&) = delete;

    // Closes every package file, empties the package list and frees all tables.
    void unmount();
    // Unmounts and mounts again when the root differs from the mounted one.
    void set_content_root(const std::string& root);
    const std::string& content_root() const { return root_; }
    // Host path of a loose content file under the root ("" when the path climbs out of it).
    std::string host_path(const char* path) const;

    // The entry at `path` below folder entry `folder` of table `table`; with `select`, a file of
    // the base tree goes through the copy choice. `out_table` receives the table the entry was
    // found in. Null when nothing matches.
    const vfs_entry* find_entry(uint32_t table, uint32_t folder, const char* path, bool select,
                                uint32_t* out_table = nullptr);

    // The whole file: decoded unless raw. *unpacked_size (when given) is 0 when the file is stored
    // as it is, else its decoded size. Null for a missing path, a folder, an empty file, or a
    // package that cannot be opened or read (logged).
    ref_ptr<memory_reader> open(const char* path, bool raw, uint32_t* unpacked_size = nullptr);
    // The stored bytes and the unpacked size, for readers that decode later.
    ref_ptr<memory_reader> open_raw(const char* path, uint32_t* unpacked_size) {
        return open(path, true, unpacked_size);
    }
    ref_ptr<memory_reader> read_file(const char* path) { return open(path, false); }
    // The decoded file in pieces of at most 196608 bytes, through file_piece_fn; the delegate runs
    // under the "vfs" lock. False when the file is missing or the read failed.
    bool read_with_callback(const char* path, delegate piece);

    // Without choosing a copy.
    bool file_exists(const char* path);
    uint32_t file_size(const char* path);

    // The package's file, opened on demand; null when it is not a known package or cannot be opened
    // (reported). package_ready is the same test without the report.
    raw_file* package_file(uint16_t package);
    bool package_ready(uint16_t package);

    // Opens the package that holds the level (exact name). False when no package lists it or its
    // file cannot be opened (the download progress then reads 0).
    bool open_level_package(const char* level);
    // Opens every package that holds an add-on level (a name containing "dlc").
    bool open_dlc_packages();

    uint32_t entry_link_table(const vfs_entry& e) const { return e.link_table; }

    // What was mounted.
    uint32_t table_size(uint32_t table) const { return table < vfs_table_count ? tables_[table].size() : 0; }
    const vfs_entry* table_entry(uint32_t table, uint32_t index) const;
    uint16_t package_count() const { return package_count_; }
    const vfs_package* package(uint16_t i) const { return i < package_count_ ? &packages_[i] : nullptr; }
    uint32_t max_number() const { return max_number_; }
    uint32_t header_word() const { return header_word_; }
    const uint8_t* header_bytes() const { return header_bytes_; }
    // The copy cursor of a table: package of the last read and the position just past it.
    void cursor(uint32_t table, uint16_t* package, uint32_t* end) const;

    // Mounts index bytes held in memory as "content.vfx" and as patches 1 to patch_count (at most
    // 7) in place of the files under the root. False when the base index is refused.
    bool mount_from(const uint8_t* index, size_t size, const uint8_t* const* patches = nullptr,
                    const size_t* patch_sizes = nullptr, uint32_t patch_count = 0);

  private:
    void clear();
    void mount();
    bool mount_base(const uint8_t* data, size_t size);
    bool mount_patch(uint32_t t, const uint8_t* data, size_t size, const char* file_name);
    uint16_t add_package(const char* name, size_t length);
    vfs_entry* lookup(uint32_t table, uint32_t folder, const char* path, uint32_t* out_table);
    const vfs_entry* choose_copy(uint32_t table, const vfs_entry* file);
    bool open_package_file(uint16_t package, bool report);

    std::string root_;
    u_vector32<vfs_entry> tables_[vfs_table_count];
    std::atomic<uint64_t> cursors_[vfs_table_count] = {};
    vfs_package packages_[vfs_max_packages];
    uint16_t package_count_ = 0;
    uint32_t max_number_ = 0;
    std::atomic<bool> dlc_open_{false};
    uint32_t header_word_ = 0;
    uint8_t header_bytes_[16] = {};
};

// The process's "vfs" lock: held for every seek and read of a package file (also by the
// asynchronous reads and the streaming readers).
named_lock& vfs_lock();

bool vfs_exists_instance();
// Lookups in the process's file system (false / 0 when it does not exist).
bool vfs_file_exists(const char* path);
uint32_t vfs_file_size(const char* path);

// The download progress the user interface shows; reset when a level's package cannot be opened.
int32_t vfs_download_progress();
void vfs_reset_download_progress();

// The asynchronous queue's file read through the process's file system: stored bytes and unpacked
// size of a packed file, or the loose file when the packed content has no such file.
bool vfs_io_read(const char* path, io_bytes** out, uint32_t* unpacked_size);
// The same read as the file layer's source, which the file system installs as it starts.
io_file_source* vfs_file_source();
