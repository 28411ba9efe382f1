// Script files come from content that mods may replace: any bytes must be refused with a log line
// and leave the graph as it was, or load whole; a loaded graph writes, reads and writes again to the
// same bytes. The same bytes as a script file by name go through the script cache: refused, nothing
// is cached; accepted, every container gets clones of the blocks the reader made.
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "vs/tests/vs_test_blocks.h"

#include <cstdint>
#include <vector>

namespace {

vs_test::call_lists lists;

void quiet(const char*) {}

std::vector<uint8_t> save(block_graph& g) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_unsized);
    w->write_section(0, "script");
    g.save(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool load(vs_container& g, const uint8_t* data, size_t size) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, data, uint32_t(size));
    if (!ar) return false;
    ref_ptr<archive_stream> s = ar->open_section(0, "script");
    return s && g.load(*s, true, false);
}

const std::vector<uint8_t>* g_file = nullptr;

ref_ptr<memory_reader> lookup(const char*) {
    if (!g_file) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(g_file->data(), int32_t(g_file->size())));
}

// The file by name, twice: the second container comes from the cache alone.
void through_cache(const std::vector<uint8_t>& in, bool loads, uint32_t blocks) {
    g_file = &in;
    const str_shared name("fuzz");
    for (int pass = 0; pass < 2; ++pass) {
        vs_container c(nullptr);
        const bool ok = c.load_from_script(name, pass == 0, false);
        if (ok != loads || c.block_count() != (ok ? blocks : 0)) __builtin_trap();
        if (vs_container::prototype_count() != (ok ? 1u : 0u)) __builtin_trap();
        lists.run(vs_call_lists::link_list);
        g_file = nullptr;
    }
    vs_container::unload_script(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), vs_test::register_test_blocks(),
                              register_script_blocks(), static_data_set_lookup(&lookup), true);
    (void)once;
    if (size > (1u << 20)) return 0;
    // A copy of exactly the input's size, so the sanitizer sees any read past it.
    std::vector<uint8_t> in(data, data + size);

    vs_container g(nullptr);
    g.keep_groups();
    if (!load(g, in.data(), in.size())) {
        if (g.block_count() != 0 || !g.links_made()) __builtin_trap();
        through_cache(in, false, 0);
        return 0;
    }
    through_cache(in, true, g.block_count());
    // Fire every output once; the queued activations run as the next frame would run them.
    for (uint32_t b = 0; b < g.block_count(); ++b)
        g.block_at(b)->enumerate_outputs(
            [](void*, void* pin, const char*) {
                pin_output* p = static_cast<pin_output*>(pin);
                if (p->size() < 64) p->signal();
            },
            nullptr);
    lists.run(vs_call_lists::frame_list);
    const std::vector<uint8_t> first = save(g);
    vs_container again(nullptr);
    again.keep_groups();
    if (!load(again, first.data(), first.size())) __builtin_trap();
    if (save(again) != first) __builtin_trap();
    return 0;
}
