/*
 * Makes a uniquely named folder, reads and writes files below it, and deletes the tree on
 * destruction. An empty path_ is the one sign that creation failed: the destructor and write()
 * test it before touching the disk.
 */
#include "testing/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace test_support {

temp_folder::temp_folder(std::string_view prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        std::fprintf(stderr, "temp_folder: no temporary folder: %s\n", ec.message().c_str());
        return;
    }
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string; prefix "a" under /tmp gives "/tmp/a-XXXXXX".
    std::string pattern = (base / prefix).string() + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "temp_folder: cannot make %s: %s\n", pattern.c_str(), std::strerror(errno));
        return;
    }
    path_ = pattern;
}

temp_folder::~temp_folder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (!ec) return;
    // A test may have left a folder without write or search permission: give them back, try again.
    std::error_code walk, ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // The iterator yields a folder before it opens it, so rights given here are in place when
    // increment() descends.
    for (auto it = fs::recursive_directory_iterator(path_, walk);
         !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
        // Links are skipped because fs::permissions follows them and would change a folder outside
        // this tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    ec.clear();
    fs::remove_all(path_, ec);
    if (ec) std::fprintf(stderr, "temp_folder: cannot remove %s: %s\n", path_.c_str(), ec.message().c_str());
}

std::string temp_folder::operator/(std::string_view leaf) const {
    std::string p = path_;
    p += '/';
    p += leaf;
    return p;
}

bool temp_folder::write(std::string_view name, std::string_view bytes) const {
    return write(name,
                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool temp_folder::write(std::string_view name, std::span<const uint8_t> bytes) const {
    if (path_.empty()) return false;
    const std::string p = *this / name;
    std::error_code ec;
    // The error is not looked at here, since fopen fails when the parent folder is absent.
    fs::create_directories(fs::path(p).parent_path(), ec);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes buffered bytes, so its result counts too; calling it first closes the file
    // even after a short write.
    return std::fclose(f) == 0 && wrote;
}

std::string temp_folder::read(std::string_view name) const {
    std::string out;
    std::FILE* f = std::fopen((*this / name).c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

} // namespace test_support
