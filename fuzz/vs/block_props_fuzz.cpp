// Block property records come from scripts that mods may replace. Input: a u16 picking one of the
// registered classes (in table order, wrapping), a byte giving the file version (0 to 20,
// wrapping), then an archive holding the record, plain or keyed. Whatever the bytes, the loader
// ends without reading out of bounds; the block then saves, its clone saves the same bytes (or,
// for the classes whose clones start states of their own, a clone of the clone does), and both go
// without leaving memory behind.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "vs/registry/block_table.h"
#include "vs/tests/vs_test_blocks.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

vs_test::call_lists lists;

struct factory {
    block_factory* f;
    bool fresh_clone; // the clone starts states of its own, whatever the original's
};

// The random outputs start each clone's states afresh; a slow-motion clone is no source of the
// game's time scale until it registers itself, whatever its original claimed.
bool fresh_clone(const char* name) {
    return std::strncmp(name, "logic/adv/randomex", 18) == 0 ||
           std::strcmp(name, "actions/engine/slowmo") == 0;
}

std::vector<factory> factories() {
    register_script_blocks();
    std::vector<factory> out;
    for (uint32_t i = 0; i < block_table_size; ++i)
        if (block_table[i].built)
            if (block_factory* f = block_registry::instance().find(int32_t(make_clsid(block_table[i].name))))
                out.push_back({f, fresh_clone(block_table[i].name)});
    return out;
}

std::vector<uint8_t> saved(vs_block& b) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    b.save_props(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<factory> all = factories();
    if (size < 3 || size > (1u << 20) || all.empty()) return 0;
    const factory& k = all[(data[0] | data[1] << 8) % all.size()];
    block_factory* f = k.f;
    const uint16_t version = uint16_t(data[2] % 21);
    // A copy of exactly the record's size, so the sanitizer sees any read past it.
    const std::vector<uint8_t> record(data + 3, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, record.data(), uint32_t(record.size()));
    if (!ar) return 0;
    global_heap& heap = *global_heap::instance();
    vs_block* b = f->create();
    if (!b) return 0;
    b->load_props(*ar, version);
    const std::vector<uint8_t> first = saved(*b);
    const uint64_t before = heap.allocation_count();
    vs_block* c = f->clone(b);
    if (!c) __builtin_trap();
    if (k.fresh_clone) {
        vs_block* d = f->clone(c);
        if (!d || saved(*d) != saved(*c)) __builtin_trap();
        delete d;
    } else if (saved(*c) != first) {
        __builtin_trap();
    }
    delete c;
    if (heap.allocation_count() != before) __builtin_trap();
    delete b;
    return 0;
}
