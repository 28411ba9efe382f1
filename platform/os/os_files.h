// platform/os: the file system — what is at a path, folder listings, making folders, removing, and
// whole-file reads and crash-safe writes. Paths are host paths. Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

enum class path_kind : uint8_t { missing, file, folder, link, other };

struct path_info {
    path_kind kind = path_kind::missing; // missing also when the path cannot be examined
    uint64_t size = 0;                   // bytes, for a file
    int64_t modified_ns = 0;             // last write, nanoseconds since 1970-01-01 UTC
};

// What is at the path. follow_links false looks at a symbolic link itself (kind link, even when
// it points nowhere); true looks at what it points to.
path_info path_stat(const char* path, bool follow_links = true);

bool file_exists(const std::string& path); // anything (file or folder) at the path, links followed
// A relative path put after the process's working folder (an absolute one as it is); the path
// unchanged when the working folder cannot be read. Nothing is resolved: "..", links stay.
std::string absolute_path(const std::string& path);

// The names in one folder, "." and ".." left out, in the order the system keeps them.
class folder_listing {
  public:
    explicit folder_listing(const char* path); // a folder that cannot be opened lists nothing
    ~folder_listing();
    folder_listing(const folder_listing&) = delete;
    folder_listing& operator=(const folder_listing&) = delete;
    bool is_open() const { return dir_ != nullptr; }
    // The next name, null at the end or after a read error. Valid until the next call.
    const char* next();

  private:
    void* dir_ = nullptr;
};

bool make_dirs(const std::string& path); // like mkdir -p; true when the folder exists afterwards
// Removes a file, a symbolic link or an empty folder. True when it was removed or nothing was
// there.
bool path_remove(const char* path);

// Writes a whole file so that a crash never leaves a half-written one in its place: temporary file
// beside it, fsync, rename over the target, fsync of the folder. An existing target keeps its
// permission bits. False (with the temporary removed and the old file untouched) when anything
// before the rename fails; once the rename is done the new contents are in place and the call
// returns true, and a failed fsync of the folder is only logged.
bool write_file_atomic(const std::string& path, const void* data, size_t size);

// Why a file was not opened for reading.
enum class read_refusal : uint8_t { none, missing, not_a_file, too_large, failed };
// A short phrase for a log line ("is not a regular file", "is larger than the reader takes" …).
const char* read_refusal_text(read_refusal why);

// The largest whole file a reader takes unless it names its own limit.
constexpr uint64_t default_read_limit = 0x7FFFFFFFu;

// Opens a regular file for reading, never waiting: a FIFO, a device, a socket or a folder in its
// place (also behind a symbolic link) is refused, and the open itself cannot block on a FIFO that
// has no writer. A file larger than `limit` is refused before anything is read. Null with `why`
// set when refused; otherwise `size` holds the size the file had when it was opened.
std::FILE* open_regular_read(const char* path, uint64_t limit, uint64_t* size, read_refusal* why);

// The whole file, at most `limit` bytes, refused as open_regular_read refuses; a file that grows
// past the limit while it is read is refused too. False (out emptied, `why` set) when unreadable.
bool read_file(const std::string& path, std::string* out, uint64_t limit = default_read_limit,
               read_refusal* why = nullptr);

} // namespace plat
