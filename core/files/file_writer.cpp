/*
 * Collects a file's bytes in one growing heap block and puts the file in place with a single
 * platform call when the writer closes. write copies to the cursor and tracks the furthest end
 * reached; a failure there sticks in failed_, and commit then refuses. file_open_writer checks and
 * maps the path, makes the folder and hands out an open writer, whose close commits once.
 */
#include "core/files/file_writer.h"

#include <cstring>
#include <new>
#include <string>

#include "core/files/raw_file.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "platform/os/os_files.h"

file_writer::~file_writer() {
    if (data_) xmem_realloc(data_, 0, 0, nullptr);
    data_ = nullptr;
    values.free();
}

void file_writer::dispose(int flags) {
    (void)flags;
    delete this;
}

uint32_t file_writer::seek(uint32_t offset) {
    pos_ = offset;
    return pos_;
}

bool file_writer::write(const void* bytes, uint32_t count) {
    if (count == 0) return true;
    if (closed_ || failed_) return false;
    // Summed in 64 bits: in 32 the sum could wrap and pass the capacity test.
    const uint64_t need = uint64_t(pos_) + count;
    if (need > 0xFFFFFFFFull) {
        failed_ = true;
        return false;
    }
    if (need > capacity_) {
        // 1.5x growth: files are written in many small pieces.
        uint64_t cap = uint64_t(capacity_) + capacity_ / 2;
        // From capacity 256 a need of 300 grows the block to 384; a first write of 10 bytes gets
        // 256. Where 1.5x no longer fits 32 bits, the exact need is taken, which was checked
        // above.
        if (cap < need) cap = need;
        if (cap < 256) cap = 256;
        if (cap > 0xFFFFFFFFull) cap = need;
        void* n = xmem_realloc(data_, size_t(cap), 0, "file_writer");
        if (!n) {
            failed_ = true;
            return false;
        }
        data_ = static_cast<uint8_t*>(n);
        capacity_ = uint32_t(cap);
    }
    // Reached after a seek past the end: with end 10 and cursor 20, bytes 10 to 19 are zeroed, so
    // no stale heap bytes get into the file.
    if (pos_ > end_) std::memset(data_ + end_, 0, pos_ - end_);
    std::memcpy(data_ + pos_, bytes, count);
    pos_ += count;
    if (pos_ > end_) end_ = pos_;
    return true;
}

bool file_writer::commit(const char* host_path, const void* trailer, uint32_t trailer_size) {
    fail_if_text(failed_, false, "! %s: not written, it ran out of memory; the old file is kept", host_path);
    if (trailer_size) {
        // The trailer goes behind the contents, wherever the cursor stands.
        uint32_t keep = pos_;
        pos_ = end_;
        bool ok = write(trailer, trailer_size);
        pos_ = keep;
        fail_if_text(!ok, false, "! %s: not written, it ran out of memory; the old file is kept", host_path);
    }
    fail_if_text(!plat::write_file_atomic(host_path, data_, end_), false, "!!Critical IO Error on '%s'",
                 host_path);
    return true;
}

bool fd_file_writer::close() {
    if (closed_) return !failed_;
    bool ok = open_ && commit(host_, nullptr, 0);
    closed_ = true;
    if (!ok) failed_ = true;
    return ok;
}

fd_file_writer::~fd_file_writer() {
    // Has to happen here: the base destructor frees data_, which the commit still needs.
    close();
}

fd_file_writer* file_open_writer(const char* path) {
    if (!path || !*path || std::strlen(path) >= 1024) return nullptr;
    std::string host;
    fail_if_text(!host_path_map(path, host), nullptr, "! %s: paths may not climb with '..'", path);
    if (host.back() == '/') return nullptr;
    size_t slash = host.rfind('/');
    fail_if_text(slash != std::string::npos && slash > 0 && !plat::make_dirs(host.substr(0, slash)), nullptr,
                 "! %s: cannot create its folder", path);
    fd_file_writer* w = new (std::nothrow) fd_file_writer;
    if (!w) return nullptr;
    std::memcpy(w->host_, host.c_str(), host.size() + 1);
    w->name.assign(path);
    w->open_ = true;
    return w;
}
