/*
 * Finds content files on disk and reads them whole. A name is tried under the root first and then
 * as given; the file's time doubles as the found signal, so 0 means missing throughout.
 * loose_file_exists and loose_file_read both go through loose_file_locate, which relies on the
 * unguarded root buffer, so the root has to be set before other threads look files up.
 */
#include "core/files/loose_file.h"

#include <cstring>

#include "core/files/raw_file.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "platform/os/os_files.h"

namespace {

char root[content_path_capacity];

// File times as the system counts them: 100-ns units since 1 January 1601.
uint64_t file_time_of(const char* host) {
    const plat::path_info info = plat::path_stat(host);
    if (info.kind != plat::path_kind::file) return 0;
    const int64_t since_1970 = info.modified_ns;
    constexpr int64_t epoch_1601 = 116444736000000000ll; // 1601 -> 1970 in 100-ns units
    // A file changed one second after 1970 has 1000000000 ns, which adds 10000000 ticks to the
    // epoch.
    int64_t ticks = since_1970 / 100 + epoch_1601;
    return ticks > 0 ? uint64_t(ticks) : 0;
}

bool try_locate(char* dest, const char* candidate, uint64_t* time) {
    if (!host_path_resolve(candidate, dest, content_path_capacity)) {
        dest[0] = 0;
        return false;
    }
    *time = file_time_of(dest);
    return *time != 0;
}

} // namespace

void content_root_set(const char* r) {
    root[0] = 0;
    if (!r) return;
    size_t n = std::strlen(r);
    // A root that does not fit with its NUL is dropped whole, leaving the root empty, not cut
    // short.
    if (n + 1 > sizeof root) return;
    std::memcpy(root, r, n + 1);
}

const char* content_root() {
    return root;
}

bool content_path(char* dest, const char* name) {
    size_t a = std::strlen(root), b = name ? std::strlen(name) : 0;
    if (a + b + 1 > content_path_capacity) {
        dest[0] = 0;
        return false;
    }
    std::memcpy(dest, root, a);
    if (b) std::memcpy(dest + a, name, b);
    dest[a + b] = 0;
    return true;
}

uint64_t loose_file_locate(char* dest, const char* name) {
    dest[0] = 0;
    if (!name || !*name) return 0;
    uint64_t t = 0;
    char candidate[content_path_capacity];
    if (content_path(candidate, name) && try_locate(dest, candidate, &t)) return t;
    // With an empty root this would only repeat the path just tried.
    if (root[0] && try_locate(dest, name, &t)) return t;
    return 0;
}

bool loose_file_exists(const char* name) {
    char path[content_path_capacity];
    return loose_file_locate(path, name) != 0;
}

autofree_reader* loose_file_read(const char* name) {
    char path[content_path_capacity];
    if (!loose_file_locate(path, name)) return nullptr;
    raw_file f;
    if (!f.open(path, true)) return nullptr;
    const uint32_t size = f.size();
    fail_if_text(size > 0x7FFFFFFFu, nullptr, "! %s: files of 2 GiB and more cannot be read whole", name);
    uint8_t* data = nullptr;
    if (size) {
        data = f.read_block(size, 0);
        fail_if_text(!data, nullptr, "! %s: the file could not be read whole", name);
    }
    f.close();
    autofree_reader* r = autofree_reader::create(data, int32_t(size));
    // Without a reader the block still belongs to this function; otherwise the reader's destructor
    // frees it.
    if (!r) file_buffer_free(data);
    return r;
}
