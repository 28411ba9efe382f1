#include "core/vfs/vfs.h"

#include "platform/os/os.h"
#include <sys/stat.h>

namespace {
vfs* g_vfs = nullptr;
}

vfs* vfs::instance() {
    if (!g_vfs) g_vfs = new vfs;
    return g_vfs;
}

bool vfs_exists_instance() { return g_vfs != nullptr; }

void vfs::unmount() {}

std::string vfs::host_path(const char* path) const {
    std::string out = root_;
    if (!out.empty() && out.back() != '/') out += '/';
    // Content names never climb out of the content root.
    std::string part;
    auto flush = [&](bool& ok) {
        if (part == "..") ok = false;
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out += part;
        }
        part.clear();
    };
    bool ok = true;
    for (const char* p = path; *p && ok; ++p) {
        if (*p == '\\' || *p == '/')
            flush(ok);
        else
            part += *p;
    }
    flush(ok);
    return ok ? out : std::string();
}

bool vfs_file_exists(const char* path) {
    if (!g_vfs) return false;
    const std::string host = g_vfs->host_path(path);
    struct stat st;
    return !host.empty() && stat(host.c_str(), &st) == 0;
}

uint32_t vfs_file_size(const char* path) {
    if (!g_vfs) return 0;
    const std::string host = g_vfs->host_path(path);
    struct stat st;
    if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return uint32_t(st.st_size);
}
