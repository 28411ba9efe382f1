#include "ai/covers/cover_manager.h"

#include <cstring>
#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

bool cover_manager::load_covers(const uint8_t* bytes, uint32_t size) {
    if (!bytes || size < 8) return false;
    uint32_t magic = 0, version = 0;
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&version, bytes + 4, 4);
    if (magic != file_magic || version != file_version) return false;
    clear();
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes + 8, size - 8);
    if (!ar) return false;
    uint32_t n = 0;
    bool told = false;
    const bool ok = io_array(*ar, 0, "ucovers", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        if (i == 0) {
            // Ids are 16 bits, 0xFFFF none: no more covers than that.
            if (n > 0xFFFF) n = 0xFFFF;
            records_ = new (std::nothrow) cover_record[n];
            if (!records_) return false;
        }
        if (i >= n) return false;
        if (!records_[i].load(rec, ids_, &told)) return false;
        count_ = i + 1;
        return true;
    });
    if (!ok) log_printf("!AI covers file damaged: %u covers read", unsigned(count_));
    cover_table_set(records_, count_);
    return ok;
}

void cover_manager::clear() {
    if (!records_) return;
    // Another manager's table stays; the records' own links are emptied as they go.
    if (count_ > 0 && cover_table_find(0) == &records_[0]) cover_table_set(nullptr, 0);
    for (uint32_t i = 0; i < count_; ++i)
        ids_.release(records_[i].id);
    delete[] records_;
    records_ = nullptr;
    count_ = 0;
}
