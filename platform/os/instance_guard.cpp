// The single-instance guard: an exclusive flock on a lock file per name.
//
// flock locks belong to the open file description, so a second guard in the same process (its own
// open) is refused just like another process, and the kernel drops the lock when the last
// descriptor closes, including on a crash or a kill.
#include "platform/os/instance_guard.h"

#include "platform/os/os_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr size_t max_kept_name = 200;

bool plain(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

uint64_t fnv1a64(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace

std::string instance_guard::lock_file(const std::string& name) {
    std::string kept;
    bool changed = name.size() > max_kept_name;
    for (size_t i = 0; i < name.size() && i < max_kept_name; ++i) {
        char c = name[i];
        if (plain(c)) {
            kept += c;
        } else {
            kept += '_';
            changed = true;
        }
    }
    if (changed) {
        // '~' never appears in a kept name, so a hashed file cannot meet a name that was kept as is.
        char hash[24];
        snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a64(name)));
        kept += hash;
    }
    return runtime_dir() + "/" + kept + ".lock";
}

instance_guard::~instance_guard() {
    release();
}

bool instance_guard::acquire(const std::string& name) {
    release();
    busy_ = false;
    std::string path = lock_file(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fprintf(stderr, "os: instance lock %s cannot be opened (%s)\n", path.c_str(), strerror(errno));
        return false;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        busy_ = errno == EWOULDBLOCK;
        if (!busy_)
            fprintf(stderr, "os: instance lock %s cannot be taken (%s)\n", path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void instance_guard::release() {
    if (fd_ >= 0) {
        close(fd_); // closing the only descriptor of this open drops the lock
        fd_ = -1;
    }
}

} // namespace plat
