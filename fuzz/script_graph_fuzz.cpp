// Script files come from content that mods may replace: any bytes must be refused with a log line
// and leave the graph as it was, or load whole; a loaded graph writes, reads and writes again to the
// same bytes.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "vs/tests/vs_test_blocks.h"

#include <cstdint>
#include <vector>

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), vs_test::register_test_blocks(), true);
    (void)once;
    static vs_test::call_lists lists;
    if (size > (1u << 20)) return 0;
    // A copy of exactly the input's size, so the sanitizer sees any read past it.
    std::vector<uint8_t> in(data, data + size);

    vs_container g(nullptr);
    g.keep_groups();
    if (!load(g, in.data(), in.size())) {
        if (g.block_count() != 0 || !g.links_made()) __builtin_trap();
        return 0;
    }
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
