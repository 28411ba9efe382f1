// The bytes an archive writer leaves, and a reader over such bytes. For programs that link the core.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

namespace test_support {

// What `write` puts into a finished archive of these flags; empty when no writer could be made.
template <class Write> std::vector<uint8_t> archive_bytes(uint8_t flags, Write write) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (!w) return {};
        write(*w);
        w->finish();
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// A reader over the bytes, which must outlive it; null when the archive refuses them.
inline ref_ptr<archive_stream> archive_reader(const std::vector<uint8_t>& bytes) {
    return archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
}

} // namespace test_support
