/*
 * Maps a user file name to one flat file in one of two per-user folders, and reads, writes, probes
 * and deletes such files. The file operations get their path from user_path, which folds the name,
 * looks up the folder and can create it. The writer and user_file_read use folder 1 for files with
 * a CRC-32 trailer and folder 0 for plain ones, so both need the same with_crc. A writer stores
 * its file when it is closed.
 */
#include "core/files/user_file.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/crc/crc32.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "platform/os/os_files.h"
#include "platform/os/os_folders.h"

namespace {

constexpr const char* system_folder = "Tollamy Games/Orvel Nivra/";
constexpr size_t max_name = 259;

// Each entry is empty (not set) or ends in '/'; user_path relies on that slash to join names.
char folders[2][user_path_capacity];
std::once_flag folders_defaulted;

void ensure_folders() {
    std::call_once(folders_defaulted, [] {
        // Defaults apply only when both entries are empty; if one was set earlier, the other stays
        // empty. user_folders_init must not call user_folder, which would re-enter this call_once.
        if (!folders[0][0] && !folders[1][0]) user_folders_init(nullptr);
    });
}

// The name as a single file name: separators folded into "_". Refused: empty names, "." and ".."
// components, control characters, names above 259 characters.
bool fold_name(const char* name, char* out) {
    if (!name || !*name) return false;
    size_t n = std::strlen(name);
    if (n > max_name) return false;
    size_t start = 0;
    // Runs up to i == n so that the terminator closes the last component and is copied too. "a/b"
    // becomes "a_b", the same file as the name "a_b"; "a/../b" is refused, "a..b" passes.
    for (size_t i = 0; i <= n; ++i) {
        // Unsigned, so that bytes from 0x80 up are not taken for control characters.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (i < n && (c < 0x20 || c == 0x7F)) return false;
        if (i == n || c == '\\' || c == '/') {
            size_t len = i - start;
            if ((len == 1 && name[start] == '.') ||
                (len == 2 && name[start] == '.' && name[start + 1] == '.'))
                return false;
            start = i + 1;
        }
        out[i] = (c == '\\' || c == '/') ? '_' : char(c);
    }
    return true;
}

bool open_user_file_writer_path(char* dest, int folder, const char* name) {
    return user_path(dest, folder, name, true);
}

} // namespace

void user_folder_set(int folder, const char* path) {
    if (folder < 0 || folder > 1) return;
    char* f = folders[folder];
    // Cleared first, so a path that is too long leaves the folder unset. `path` must not point
    // into this entry.
    f[0] = 0;
    if (!path || !*path) return;
    size_t n = std::strlen(path);
    // Room for an added '/' and the terminator.
    if (n + 2 > user_path_capacity) return;
    std::memcpy(f, path, n + 1);
    for (size_t i = 0; i < n; ++i)
        if (f[i] == '\\') f[i] = '/';
    if (f[n - 1] != '/') {
        f[n] = '/';
        f[n + 1] = 0;
    }
}

const char* user_folder(int folder) {
    if (folder < 0 || folder > 1) return "";
    ensure_folders();
    return folders[folder];
}

bool user_folders_init(const char* suffix) {
    const std::string local = plat::local_app_data_dir(), docs = plat::documents_dir();
    std::string tail = system_folder;
    if (suffix && *suffix) tail += std::string(suffix) + "/";
    if (!local.empty()) user_folder_set(0, (local + "/" + tail).c_str());
    if (!docs.empty()) user_folder_set(1, (docs + "/" + tail).c_str());
    // A folder that was found is set even when the other is missing and the result is false.
    return !local.empty() && !docs.empty();
}

bool user_path(char* dest, int folder, const char* name, bool create) {
    dest[0] = 0;
    char file[max_name + 1];
    fail_if_text(folder < 0 || folder > 1 || !fold_name(name, file), false, "! user file name '%s' refused",
                 name ? name : "(null)");
    const char* dir = user_folder(folder);
    if (!*dir) return false;
    size_t a = std::strlen(dir), b = std::strlen(file);
    if (a + b + 1 > user_path_capacity) return false;
    // a - 1 drops the trailing '/'. dest is still empty if this fails.
    fail_if_text(create && !plat::make_dirs(std::string(dir, a - 1)), false,
                 "! cannot create the user folder %s", dir);
    std::memcpy(dest, dir, a);
    std::memcpy(dest + a, file, b + 1);
    return true;
}

bool user_file_exists(const char* name) {
    char path[user_path_capacity];
    if (!user_path(path, 0, name, false)) return false;
    return plat::path_stat(path).kind == plat::path_kind::file;
}

bool user_file_delete(const char* name) {
    char path[user_path_capacity];
    if (!user_path(path, 1, name, true)) return false;
    plat::path_remove(path);
    // Judged by absence, so deleting a file that never existed succeeds.
    return !plat::file_exists(path);
}

bool user_file_writer::close() {
    // A repeated close, such as the destructor's, commits nothing again.
    if (closed_) return !failed_;
    bool ok = false;
    if (open_) {
        // Covers the data only; user_file_read likewise leaves the last four bytes out of its sum.
        crc = crc32(data_, end_);
        if (with_crc) {
            uint8_t trailer[4];
            std::memcpy(trailer, &crc, 4);
            ok = commit(host_, trailer, 4);
        } else {
            ok = commit(host_, nullptr, 0);
        }
    }
    closed_ = true;
    if (!ok) failed_ = true;
    return ok;
}

user_file_writer::~user_file_writer() {
    // The result is lost here; a caller that needs it calls close first.
    close();
}

user_file_writer* user_file_open_writer(const char* name, int32_t with_crc) {
    char path[user_path_capacity];
    if (!open_user_file_writer_path(path, with_crc ? 1 : 0, name)) return nullptr;
    user_file_writer* w = new (std::nothrow) user_file_writer;
    if (!w) return nullptr;
    std::memcpy(w->host_, path, std::strlen(path) + 1);
    w->name.assign(name);
    w->with_crc = with_crc;
    w->open_ = true;
    return w;
}

autofree_reader* user_file_read(const char* name, int32_t with_crc) {
    char path[user_path_capacity];
    if (!user_path(path, with_crc ? 1 : 0, name, false)) return nullptr;
    std::string bytes;
    plat::read_refusal why = plat::read_refusal::none;
    if (!plat::read_file(path, &bytes, user_file_read_limit, &why)) {
        if (why != plat::read_refusal::missing)
            log_printf("! user file '%s' %s; it is not read", name, plat::read_refusal_text(why));
        return nullptr;
    }
    const size_t trailer = with_crc ? 4 : 0;
    // With a trailer, 4 bytes give null and 5 give a one-byte reader. The upper bound keeps n
    // within int32_t.
    if (bytes.size() <= trailer || bytes.size() > 0x7FFFFFFF) return nullptr;
    const size_t n = bytes.size() - trailer;
    if (with_crc) {
        uint32_t stored;
        std::memcpy(&stored, bytes.data() + n, 4);
        fail_if_text(stored != crc32(bytes.data(), n), nullptr,
                     "! user file '%s' fails its CRC-32 check and is ignored", name);
    }
    // Copied into an xmem block because autofree_reader frees its bytes through that pool.
    void* data = xmem_realloc(nullptr, n, 0, "read_direct");
    if (!data) return nullptr;
    std::memcpy(data, bytes.data(), n);
    autofree_reader* r = autofree_reader::create(data, int32_t(n));
    if (!r) xmem_realloc(data, 0, 0, nullptr);
    return r;
}

// Writes no trailer, so read it back with with_crc 0; a file of size 0 reads back as null.
bool user_file_write_all(const void* data, uint32_t size, const char* name) {
    char path[user_path_capacity];
    if (!user_path(path, 0, name, true)) return false;
    fail_if_text(!plat::write_file_atomic(path, data, size), false, "!!Critical IO Error on '%s'", path);
    return true;
}
