// File search over the packed content: find_files lists the files below a folder of the virtual
// file system that match a set of wildcard masks, and file_finder is the walk underneath it.
//
// A folder overlaid by patches is walked newest patch first, then its own children; a file present
// in several of them is listed once, with the newest entry's size. Names are relative to the
// searched folder, in lower case, with backslashes between folders. At most 16 levels of folders
// are walked, the searched one and the overlays included; deeper folders are not entered.
//
// The tables are fixed once mounted, so a search may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/str_small.h"
#include "core/containers/u_vector.h"

class vfs;
struct vfs_entry;

constexpr uint32_t file_attribute_folder = 0x10;

// One found file. The name keeps 36 characters inline and takes heap storage beyond them.
class file_entry {
  public:
    static constexpr uint32_t inline_chars = 36;

    file_entry() { inline_[0] = 0; }
    file_entry(file_entry&& o) noexcept;
    file_entry& operator=(file_entry&& o) noexcept;
    file_entry(const file_entry&) = delete;
    file_entry& operator=(const file_entry&) = delete;
    ~file_entry() { destroy(); }

    const char* name() const { return heap_ ? heap_ : inline_; }
    uint32_t name_length() const { return length_; }
    bool set_name(const char* text, uint32_t n); // false when out of memory (name unchanged)
    // Frees the name's heap storage and returns it to its inline characters (empty).
    void destroy();

    uint64_t time = 0; // last-write time; 0 for files of the virtual file system
    uint64_t size = 0; // bytes after decoding
    uint32_t attributes = 0;

  private:
    char inline_[inline_chars + 1];
    char* heap_ = nullptr;
    uint32_t length_ = 0;
};

// Entries are relocated bytewise by the engine's vectors: the name points into them only when it
// lives on the heap, so moving the bytes is sound.
using file_entries = u_vector32<file_entry>;

// bool fn(object, relative path): false rejects the item.
struct file_filter {
    void* object = nullptr;
    bool (*fn)(void* object, const char* relative) = nullptr;
    bool accepts(const char* relative) const { return !fn || fn(object, relative); }
};

class file_finder {
  public:
    static constexpr uint32_t max_levels = 16;
    static constexpr uint32_t path_chars = 260;

    struct item {
        char name[path_chars];
        // The same path as the file system spells it: case kept, extension kept. Opening a listed
        // file goes by this one, since lookups compare names exactly.
        char spelled[path_chars];
        uint64_t time;
        uint64_t size;
        uint32_t attributes;
    };

    explicit file_finder(vfs* fs) : fs_(fs) {}

    // Masks: one text of comma-separated wildcard patterns ("*" any run, "?" one character,
    // case-sensitive), each trimmed of blanks, tabs, CR and LF; null or empty means every file.
    bool set_masks(const char* masks);
    bool files = true;
    bool folders = false;
    bool strip_extension = false;
    bool non_recursive = false;
    file_filter filter;

    // The folder is a path ending in a backslash ("content\textures\"), or empty for the root.
    // False when the folder does not exist (the walk is then over).
    bool start(const char* folder);
    // The next item; folders (with `folders`) end in a backslash. False when the walk is over.
    bool next(item* out);

  private:
    struct level {
        char path[path_chars];    // below the searched folder, lower case, ending in a backslash
        char spelled[path_chars]; // the same, as the file system spells it
        uint32_t path_length;
        uint32_t table;
        uint32_t folder; // index of the folder entry in its table
        int32_t cursor;  // -2 before its overlay, -1 before its children, then the child index
    };

    bool push(uint32_t table, uint32_t folder, const char* path, const char* spelled, uint32_t length);
    bool matches_mask(const char* name) const;

    vfs* fs_;
    u_vector<str_small> masks_;
    level levels_[max_levels];
    uint32_t depth_ = 0;
};

// Lists the files below `folder` (see file_finder) into *out, sorted by name, each name once.
// Returns the number of entries; 0 also when the folder does not exist or memory ran out.
uint32_t find_files(vfs* fs, file_entries* out, const char* folder, const char* masks, bool strip_extension,
                    bool non_recursive, file_filter filter = {});

// Destroys every entry in order and releases the vector's storage.
void free_file_entries(file_entries* entries);
