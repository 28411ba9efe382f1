// The XDG folders of the user.
#include "platform/os/os_folders.h"

#include "platform/os/os_detail.h"
#include "platform/os/os_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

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
        std::string entry;
        if (detail::user_entry(nullptr, &entry) && entry[0] == '/') home = entry;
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

// A made folder, or empty when it cannot be made.
std::string ensure(std::string path, unsigned mode) {
    if (path.empty() || !detail::make_dirs_mode(path, mode)) return {};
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

} // namespace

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

} // namespace plat
