/*
 * Turns a path into a view of one record in a records file kept in memory. The path is lower-cased
 * and hashed to an id, file() hands out the kept reader and loads it on first need, and a linear
 * scan finds the payload. The other openers are layers over open_id, and the archive layer reaches
 * the same records through a lookup installed during static initialisation.
 */
#include "core/vfs/config_records.h"

#include <cstdio>
#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/strings/str_helpers.h"
#include "core/vfs/vfs.h"

namespace {

const char records_path[] = "content\\config.bin";

// The archive layer's typed data and class parameter openers read the process's records file.
ref_ptr<memory_reader> process_record(const char* lowered_path) {
    // Hashes the path as given, so it must arrive lower-cased; config_records::open does that step
    // itself.
    return config_bin().open_id(crc32(lowered_path, std::strlen(lowered_path)));
}
[[maybe_unused]] const bool process_record_installed = (static_data_set_lookup(&process_record), true);

} // namespace

config_records::~config_records() {
    if (memory_reader* f = file_.exchange(nullptr)) f->release();
}

void config_records::adopt(ref_ptr<memory_reader> file) {
    memory_reader* r = file.get();
    // The stored pointer needs a count of its own, because the parameter gives its count up on
    // return. If none can be taken, nothing is kept and the next lookup loads the file.
    if (r && !r->add_ref()) r = nullptr;
    if (memory_reader* old = file_.exchange(r, std::memory_order_acq_rel)) old->release();
}

memory_reader* config_records::file() {
    memory_reader* f = file_.load(std::memory_order_acquire);
    if (f) return f;
    std::lock_guard<std::mutex> guard(load_mutex_);
    // Another thread may have finished the load while this one waited for the lock.
    f = file_.load(std::memory_order_acquire);
    if (f) return f;
    vfs* v = source_ ? source_ : vfs::instance();
    if (!v) return nullptr;
    loads_.fetch_add(1, std::memory_order_relaxed);
    ref_ptr<memory_reader> r = v->read_file(records_path);
    if (!r) return nullptr; // tried again at the next lookup
    f = r.get();
    // The count is taken before the pointer is published. The release store pairs with the acquire
    // loads, so a thread that sees the pointer also sees the filled reader.
    if (!f->add_ref()) return nullptr;
    file_.store(f, std::memory_order_release);
    return f;
}

bool config_records_find(const uint8_t* data, size_t size, uint32_t id, size_t* payload,
                         uint32_t* payload_size) {
    size_t at = 0;
    // The offset never passes size, so the subtraction cannot wrap. With size 20, a first record
    // of 4 payload bytes moves it to 12, and the 8 bytes left hold just one more header.
    while (data && size - at >= 8) {
        uint32_t rid, n;
        std::memcpy(&rid, data + at, 4);
        std::memcpy(&n, data + at + 4, 4);
        if (n > size - at - 8) return false; // a size past the end ends the scan
        if (rid == id) {
            // An empty record also hides later ones with the same id.
            if (n == 0) return false;
            *payload = at + 8;
            *payload_size = n;
            return true;
        }
        at += 8 + size_t(n);
    }
    return false;
}

ref_ptr<memory_reader> config_records::open_id(uint32_t id) {
    memory_reader* f = file();
    if (!f || f->size <= 0) return nullptr;
    size_t at = 0;
    uint32_t n = 0;
    if (!config_records_find(f->data, size_t(f->size), id, &at, &n)) return nullptr;
    return ref_ptr<memory_reader>(memory_reader::create_view(f->data + at, int32_t(n), int32_t(at + n)));
}

ref_ptr<memory_reader> config_records::open(char* path) {
    if (!path) return nullptr;
    if (path) lower_case_ascii(path);
    return open_id(crc32(path, std::strlen(path)));
}

ref_ptr<archive_stream> config_records::open_archive(char* path) {
    ref_ptr<memory_reader> r = open(path);
    if (!r) return nullptr;
    return archive_open(r);
}

ref_ptr<archive_stream> config_records::static_data(uint32_t class_id, uint32_t key0, uint32_t key1) {
    char path[static_data_path_bytes];
    static_data_path(path, class_id, key0, key1);
    return open_archive(path);
}

uint32_t config_path_id(const char* path) {
    uint32_t crc = 0xFFFFFFFFu;
    char chunk[256];
    size_t n = 0;
    // Hashed in pieces, so a long path needs no heap: 600 characters go in as 256, 256 and 88. A
    // null path hashes like an empty one.
    for (const char* p = path; p && *p; ++p) {
        chunk[n++] = ascii_lower(*p);
        if (n == sizeof chunk) {
            crc = crc32_update(chunk, n, crc);
            n = 0;
        }
    }
    if (n) crc = crc32_update(chunk, n, crc);
    return crc32_final(crc);
}

config_records& config_bin() {
    static config_records records;
    return records;
}

ref_ptr<memory_reader> config_bin_open(char* path) {
    return config_bin().open(path);
}
