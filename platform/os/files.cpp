// The file system: what is at a path, folder listings, making and removing, and whole files.
#include "platform/os/os_files.h"

#include "platform/os/os_detail.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace plat {

namespace {

void remove_quietly(const std::string& p) {
    unlink(p.c_str());
}

bool write_all(int fd, const unsigned char* p, size_t size) {
    while (size) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::atomic<uint32_t> temp_serial{0};

} // namespace

// ---- paths and folders -------------------------------------------------------------------------

path_info path_stat(const char* path, bool follow_links) {
    path_info info;
    struct stat st;
    if (!path || (follow_links ? stat(path, &st) : lstat(path, &st)) != 0) return info;
    info.kind = S_ISREG(st.st_mode)   ? path_kind::file
                : S_ISDIR(st.st_mode) ? path_kind::folder
                : S_ISLNK(st.st_mode) ? path_kind::link
                                      : path_kind::other;
    if (info.kind == path_kind::file) info.size = static_cast<uint64_t>(st.st_size);
    info.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
    return info;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    std::string out = cwd;
    if (path.empty()) return out;
    if (out.back() != '/') out += '/';
    return out + path;
}

folder_listing::folder_listing(const char* path) : dir_(path ? opendir(path) : nullptr) {}

folder_listing::~folder_listing() {
    if (dir_) closedir(static_cast<DIR*>(dir_));
}

const char* folder_listing::next() {
    if (!dir_) return nullptr;
    while (const dirent* e = readdir(static_cast<DIR*>(dir_))) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        return n;
    }
    return nullptr;
}

bool detail::make_dirs_mode(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string prefix;
    prefix.reserve(path.size());
    size_t i = 0;
    while (i < path.size()) {
        size_t next = path.find('/', i);
        if (next == std::string::npos) next = path.size();
        prefix.assign(path, 0, next);
        i = next + 1;
        if (prefix.empty() || prefix.back() == '/') continue; // the root, or a doubled slash
        if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            fprintf(stderr, "os: cannot create folder %s (%s)\n", prefix.c_str(), strerror(errno));
            return false;
        }
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_dirs(const std::string& path) {
    return detail::make_dirs_mode(path, 0755);
}

bool path_remove(const char* path) {
    return path && (remove(path) == 0 || errno == ENOENT);
}

// ---- whole files -------------------------------------------------------------------------------

bool write_file_atomic(const std::string& path, const void* data, size_t size) {
    if (path.empty() || path.back() == '/' || (size && !data)) {
        fprintf(stderr, "os: write of '%s' refused: bad arguments\n", path.c_str());
        return false;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".")
                      : slash == 0               ? std::string("/")
                                                 : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    struct stat st;
    bool keep_mode = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);

    // A hidden name beside the target, unique across processes (pid) and threads (serial); the base
    // is shortened so that the temporary name stays within the file-name limit.
    std::string tmp;
    int fd = -1;
    for (int tries = 0; tries < 16 && fd < 0; ++tries) {
        char suffix[48];
        snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", static_cast<long>(getpid()), temp_serial.fetch_add(1));
        tmp = dir + "/." + base.substr(0, 180) + suffix;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        fprintf(stderr, "os: cannot create a temporary file for %s (%s)\n", path.c_str(), strerror(errno));
        return false;
    }
    const char* failed = nullptr;
    if (keep_mode && fchmod(fd, st.st_mode & 07777) != 0)
        failed = "fchmod";
    else if (!write_all(fd, static_cast<const unsigned char*>(data), size))
        failed = "write";
    else if (fsync(fd) != 0)
        failed = "fsync";
    int saved = errno;
    if (close(fd) != 0 && !failed) {
        failed = "close";
        saved = errno;
    }
    if (!failed && rename(tmp.c_str(), path.c_str()) != 0) {
        failed = "rename";
        saved = errno;
    }
    if (failed) {
        fprintf(stderr, "os: writing %s failed at %s (%s); the old file is kept\n", path.c_str(), failed,
                strerror(saved));
        remove_quietly(tmp);
        return false;
    }
    // Make the rename itself durable. Some file systems cannot sync a folder; the data is in place
    // either way.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || (fsync(dfd) != 0 && errno != EINVAL && errno != EROFS))
        fprintf(stderr, "os: cannot sync folder %s after writing %s (%s)\n", dir.c_str(), base.c_str(),
                strerror(errno));
    if (dfd >= 0) close(dfd);
    return true;
}

const char* read_refusal_text(read_refusal why) {
    switch (why) {
    case read_refusal::none:
        return "was read";
    case read_refusal::missing:
        return "does not exist";
    case read_refusal::not_a_file:
        return "is not a regular file";
    case read_refusal::too_large:
        return "is larger than its reader takes";
    case read_refusal::failed:
        break;
    }
    return "cannot be read";
}

namespace {

// O_NONBLOCK keeps the open from waiting for a FIFO's writer; the descriptor goes back to blocking
// reads once it is known to be a regular file.
int open_regular_fd(const char* path, uint64_t limit, uint64_t* size, read_refusal* why) {
    read_refusal local;
    if (!why) why = &local;
    *why = read_refusal::failed;
    if (!path || !*path) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) *why = read_refusal::missing;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = read_refusal::not_a_file;
        close(fd);
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        *why = read_refusal::too_large;
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    if (size) *size = static_cast<uint64_t>(st.st_size);
    *why = read_refusal::none;
    return fd;
}

} // namespace

std::FILE* open_regular_read(const char* path, uint64_t limit, uint64_t* size, read_refusal* why) {
    const int fd = open_regular_fd(path, limit, size, why);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        if (why) *why = read_refusal::failed;
    }
    return f;
}

bool read_file(const std::string& path, std::string* out, uint64_t limit, read_refusal* why) {
    read_refusal local;
    if (!why) why = &local;
    if (!out) {
        *why = read_refusal::failed;
        return false;
    }
    out->clear();
    uint64_t size = 0;
    int fd = open_regular_fd(path.c_str(), limit, &size, why);
    if (fd < 0) return false;
    if (size > 0) out->reserve(static_cast<size_t>(size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            out->clear();
            *why = read_refusal::failed;
            return false;
        }
        if (n == 0) break;
        // Files whose size the system does not know in advance (or that grow) stop at the limit.
        if (out->size() + static_cast<uint64_t>(n) > limit) {
            close(fd);
            out->clear();
            out->shrink_to_fit();
            *why = read_refusal::too_large;
            return false;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

} // namespace plat
