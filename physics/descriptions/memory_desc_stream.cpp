/*
 * Opens description data for reading and hands it back through the desc_reader face. Both factory
 * functions work the same way: create a stream without throwing, open it on the block or path,
 * then set its kind. A stream that does not open is deleted on the spot, so the caller gets either
 * a stream ready to read or null.
 */
#include "physics/descriptions/memory_desc_stream.h"

#include <cstring>
#include <new>

#include "core/memory/global_heap.h"
#include "physics/descriptions/text_desc_stream.h"

memory_desc_stream* memory_desc_stream::create() {
    return new (std::nothrow) memory_desc_stream;
}

memory_desc_stream::~memory_desc_stream() {
    close();
}

int memory_desc_stream::open(const char* path, bool write, const desc_memory_block* block) {
    if (write) {
        debug_msg("trying to save file not in editor [%s]", path ? path : "");
        return 0;
    }
    path_[0] = 0;
    if (path) std::strncpy(path_, path, sizeof(path_) - 1);
    ref_ptr<memory_reader> source = source_for(path, block);
    if (!source) return 0;
    // The flag is true only when the bytes came from the path, not from the caller's block.
    return attach_source(static_cast<ref_ptr<memory_reader>&&>(source), block == nullptr) ? 1 : 0;
}

void memory_desc_stream::close() {
    release_source();
}

desc_reader* open_desc_file_stream(uint32_t kind, const char* path, const desc_memory_block* block) {
    if (kind == desc_kind_text) {
        // The text stream only writes: its open for reading fails and no stream results.
        text_desc_stream* t = text_desc_stream::create();
        if (!t) return nullptr;
        t->set_kind(desc_kind_text);
        if (!t->open(path, false)) {
            delete t;
            return nullptr;
        }
        return t;
    }
    if (kind > desc_kind_binary_swapped) return nullptr;
    binary_desc_stream* s = binary_desc_stream::create();
    if (!s) return nullptr;
    if (!s->open(path, false, block)) {
        delete s;
        return nullptr;
    }
    // Set after open, because the byte order is known only once the data is attached: asking for
    // kind 2 on machine-order data gives kind 1.
    s->set_kind(s->byte_swapped() ? desc_kind_binary_swapped : desc_kind_binary);
    return s;
}

desc_reader* open_desc_stream(uint32_t kind, const char* path, const desc_memory_block* block) {
    // Kinds 2 and 3 are passed on, and so is anything higher, which comes back null from there.
    if (kind > desc_kind_binary) return open_desc_file_stream(kind, path, block);
    memory_desc_stream* s = memory_desc_stream::create();
    if (!s) return nullptr;
    if (!s->open(path, false, block)) {
        delete s;
        return nullptr;
    }
    s->set_kind(kind);
    return s;
}
