// A saved game's entity pieces come from the user's saves: any bytes (a game save container or a
// bare dynamic and active block) must be refused with a log line or loaded, never read outside the
// input, never spawn past the bytes they name. The header's active chunk is read as a load reads it.
#include "core/log/log.h"

#include <cstdint>
#include <vector>

#include "fuzz/entity_pieces_ops.h"

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    static entity_pieces_fuzz::level level(12);
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> in(data, data + size);
    const uint32_t n = uint32_t(in.size());

    save_data s;
    storage_ref h, d, a;
    level_entity_io io = level.io();
    if (save_read(s, in.data(), n, false, "fuzz") && save_unpack(s, &h, &d, &a, false)) {
        // The header's active chunk: every record read by its key or refused alone.
        static entity_pieces_fuzz::active_chunk active;
        active.load(h.get());
        level.clear();
        const bool readable = io.pieces_readable(d.get(), a.get());
        memory_reader rd(d ? d->bytes() : nullptr, d ? int32_t(d->content_length()) : 0);
        memory_reader ra(a ? a->bytes() : nullptr, a ? int32_t(a->content_length()) : 0);
        // The check and the load walk the same bytes: they must agree.
        const bool loaded = io.load_dynamic_pieces(rd);
        level.manager.process_links();
        if (io.load_active_pieces(ra, 30) && loaded) {
            if (!readable) __builtin_trap();
        } else if (readable) {
            __builtin_trap();
        }
    }
    // The input as either block on its own.
    level.clear();
    memory_reader rd(in.data(), int32_t(n));
    io.load_dynamic_pieces(rd);
    memory_reader ra(in.data(), int32_t(n));
    io.load_active_pieces(ra, 30);
    level.clear();
    return 0;
}
