// User and host names, the XDG folders, and whole-file reads and crash-safe writes.
#include "platform/os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace plat {

namespace {

// Looks up the effective user's passwd entry and hands it to `use`.
template <typename F> bool with_passwd(F use) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
    for (int tries = 0; tries < 8; ++tries, size *= 4) {
        std::vector<char> buf(size);
        passwd pw;
        passwd* found = nullptr;
        int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE) continue;
        if (rc != 0 || !found) return false;
        use(*found);
        return true;
    }
    return false;
}

// An environment value that the XDG rules accept: set, not empty, and absolute.
std::string absolute_env(const char* name) {
    const char* v = getenv(name);
    if (!v || v[0] != '/') return {};
    return v;
}

std::string without_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string home_dir() {
    std::string home = absolute_env("HOME");
    if (home.empty()) {
        with_passwd([&](const passwd& pw) {
            if (pw.pw_dir && pw.pw_dir[0] == '/') home = pw.pw_dir;
        });
    }
    return without_trailing_slashes(home);
}

// XDG variable if usable, else home + fallback; empty when neither is known.
std::string xdg_path(const char* var, const char* under_home) {
    std::string p = absolute_env(var);
    if (!p.empty()) return without_trailing_slashes(p);
    std::string home = home_dir();
    if (home.empty()) return {};
    return home == "/" ? std::string(under_home) : home + under_home;
}

bool make_dirs_mode(const std::string& path, mode_t mode) {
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
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            fprintf(stderr, "os: cannot create folder %s (%s)\n", prefix.c_str(), strerror(errno));
            return false;
        }
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A made folder, or empty when it cannot be made.
std::string ensure(std::string path, mode_t mode) {
    if (path.empty() || !make_dirs_mode(path, mode)) return {};
    return path;
}

bool usable_dir(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(p.c_str(), W_OK | X_OK) == 0;
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute
// path in double quotes; anything else is ignored.
std::string documents_from_user_dirs() {
    std::string cfg = xdg_path("XDG_CONFIG_HOME", "/.config");
    std::string text;
    if (cfg.empty() || !read_file(cfg + "/user-dirs.dirs", &text)) return {};
    static const char key[] = "XDG_DOCUMENTS_DIR=\"";
    size_t pos = 0;
    std::string found;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line.compare(b, sizeof(key) - 1, key) != 0) continue;
        std::string value;
        bool closed = false;
        for (size_t i = b + sizeof(key) - 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            std::string home = home_dir();
            if (home.empty()) continue;
            found = without_trailing_slashes(home + value.substr(5));
        } else if (!value.empty() && value[0] == '/') {
            found = without_trailing_slashes(value);
        }
    }
    return found;
}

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

// ---- names -------------------------------------------------------------------------------------

std::string user_name() {
    std::string name;
    with_passwd([&](const passwd& pw) {
        if (pw.pw_name) name = pw.pw_name;
    });
    return name.empty() ? std::string("user") : name;
}

std::string computer_name() {
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0) return "localhost";
    buf[sizeof buf - 1] = 0;
    return buf[0] ? std::string(buf) : std::string("localhost");
}

// ---- folders -----------------------------------------------------------------------------------

std::string local_app_data_dir() {
    return ensure(xdg_path("XDG_DATA_HOME", "/.local/share"), 0700);
}

std::string config_dir() {
    return ensure(xdg_path("XDG_CONFIG_HOME", "/.config"), 0700);
}

std::string documents_dir() {
    std::string p = absolute_env("XDG_DOCUMENTS_DIR");
    if (!p.empty())
        p = without_trailing_slashes(p);
    else
        p = documents_from_user_dirs();
    if (p.empty()) {
        std::string home = home_dir();
        if (!home.empty()) p = (home == "/" ? std::string() : home) + "/Documents";
    }
    return ensure(p, 0755);
}

std::string runtime_dir() {
    std::string p = without_trailing_slashes(absolute_env("XDG_RUNTIME_DIR"));
    if (usable_dir(p)) return p;
    p = without_trailing_slashes(absolute_env("TMPDIR"));
    if (usable_dir(p)) return p;
    return without_trailing_slashes(P_tmpdir);
}

bool make_dirs(const std::string& path) {
    return make_dirs_mode(path, 0755);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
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

bool read_file(const std::string& path, std::string* out) {
    if (!out) return false;
    out->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            out->clear();
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

} // namespace plat
