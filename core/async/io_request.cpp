/*
 * Carries a file's bytes from disk to a finished request in counted buffers. The read step fetches
 * the stored bytes through the installed source, or from the loose file without one, and the
 * decompress step swaps them for an unpacked buffer when an unpacked size was given. Each step
 * hands its buffer over through set_data, which drops the one before. Failures leave the data null
 * and the request still travels on.
 */
#include "core/async/io_request.h"
#include "core/seams/seam.h"

#include "core/compression/lz4_wrappers.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_files.h"

#include <cstring>
#include <new>
#include <string>

// ---- io_bytes ----------------------------------------------------------------------------------

io_bytes* io_bytes::create(uint32_t size) {
    // One block holds the object, the bytes and the zero byte, so a single delete frees it all.
    void* block = ::operator new(sizeof(io_bytes) + size_t(size) + 1, std::nothrow);
    if (!block) return nullptr;
    io_bytes* b = new (block) io_bytes;
    b->size_ = size;
    b->data_ = reinterpret_cast<uint8_t*>(b + 1);
    b->data_[size] = 0;
    return b;
}

void io_bytes::release() {
    // fetch_sub returns the count before the decrement: of two holders the first sees 2 and
    // leaves, the last sees 1 and frees.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    this->~io_bytes();
    ::operator delete(static_cast<void*>(this));
}

// ---- the file layer's read ---------------------------------------------------------------------

namespace {

ORVEL_SEAM(io_file_source, g_source, "io_file_source");
std::atomic<uint64_t> g_read_ticks{0};

} // namespace

bool io_read_loose_file(const char* path, io_bytes** out, uint32_t* unpacked_size) {
    *out = nullptr;
    *unpacked_size = 0;
    if (!path || !*path) return false;
    std::string host(path);
    for (char& c : host)
        if (c == '\\') c = '/';
    std::string bytes;
    plat::read_refusal why = plat::read_refusal::none;
    if (!plat::read_file(host, &bytes, 0xffffffffu, &why)) {
        // A missing file is reported only by the return value; other refusals are logged too.
        if (why != plat::read_refusal::missing) log_printf("! %s %s", path, plat::read_refusal_text(why));
        return false;
    }
    io_bytes* b = io_bytes::create(static_cast<uint32_t>(bytes.size()));
    fail_if_text(!b, false, "! %s: out of memory for %zu bytes", path, bytes.size());
    // An empty file still succeeds, with a buffer of size 0 rather than null.
    if (!bytes.empty()) std::memcpy(b->data(), bytes.data(), bytes.size());
    *out = b;
    return true;
}

void io_set_file_source(io_file_source* source) {
    g_source.store(source);
}

io_file_source* io_get_file_source() {
    return g_source.load();
}

bool io_read_file(const char* path, io_bytes** out, uint32_t* unpacked_size) {
    if (io_file_source* s = g_source.load()) return s->read_file(path, out, unpacked_size);
    return io_read_loose_file(path, out, unpacked_size);
}

void io_add_read_ticks(uint64_t counter_ticks) {
    g_read_ticks.fetch_add(counter_ticks, std::memory_order_relaxed);
}

double io_total_ms() {
    // Ticks to milliseconds: 5,000,000 ticks at 10,000,000 per second give 500.
    return double(g_read_ticks.load(std::memory_order_relaxed)) * 1000.0 / double(plat::counter_frequency());
}

// ---- io_request --------------------------------------------------------------------------------

io_request::io_request(const char* path) : path_(path ? path : "") {}

// The data first, then the path (a member, released after this body).
io_request::~io_request() {
    set_data(nullptr, 0);
}

void io_request::set_data(io_bytes* bytes, uint32_t unpacked_size) {
    // The old reference goes first, so passing the buffer already held needs a second reference.
    if (data_) data_->release();
    data_ = bytes;
    unpacked_size_ = unpacked_size;
}

void io_request::read() {
    io_bytes* bytes = nullptr;
    uint32_t unpacked = 0;
    if (path_.empty() || !io_read_file(path(), &bytes, &unpacked)) {
        bytes = nullptr;
        unpacked = 0;
    }
    if (bytes) {
        // Fault the pages in here, so the decompress and process threads do not stall on them.
        const volatile uint8_t* p = bytes->data();
        uint32_t sum = 0;
        // The step is shorter than a 4096-byte page, so no whole page is skipped: 10000 bytes
        // touch offsets 0, 3072, 6144 and 9216.
        for (uint32_t i = 0; i < bytes->size(); i += 3072)
            sum += p[i];
        (void)sum;
    }
    set_data(bytes, unpacked);
}

void io_request::decompress() {
    if (unpacked_size_ == 0 || !data_) return;
    io_bytes* out = io_bytes::create(unpacked_size_);
    if (!out) {
        log_printf("! %s: out of memory for %u unpacked bytes", path(), unpacked_size_);
        // Cleared so that complete() never takes packed bytes for unpacked ones.
        set_data(nullptr, 0);
        return;
    }
    const lz4_sequence_status st =
        lz4_sequence_unpack(data_->data(), data_->size(), out->data(), unpacked_size_);
    if (st != lz4_sequence_status::ok) {
        log_printf("! %s: packed data damaged (%s)", path(), lz4_sequence_status_text(st));
        out->release();
        set_data(nullptr, 0);
        return;
    }
    // Releases the packed bytes. The unpacked size stays nonzero, so this step must run only once
    // per read.
    set_data(out, unpacked_size_);
}

bool io_request::needs_process() {
    // With false the decompress thread calls process() itself; true queues the request for the
    // process thread.
    return false;
}

void io_request::process() {}

// The queue deletes the request right after this call, so an override that keeps the buffer must
// add its own reference.
void io_request::complete() {}
