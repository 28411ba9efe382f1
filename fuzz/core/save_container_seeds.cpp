// Writes the seed inputs of the save container fuzz target with the engine's own writer: saves with
// empty and several-block sections, a header-only sized one, packed records and chunk names.
#include "core/save/save_data.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/seed_file.h"

namespace {

storage_ref filled(uint32_t n, uint32_t seed) {
    storage_ref b(memory_writer::create());
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Mostly repeated words, some noise: packs like real saves.
        const uint8_t c = (x >> 16) % 7 == 0 ? uint8_t(x >> 8) : uint8_t("health_vs_flags"[i % 15]);
        b->wb.write(&c, 1);
    }
    return b;
}

bool write(const std::string& dir, const char* name, const storage_data_t* b) {
    return seed_file::write(dir, name, b->data, b->content_length());
}

bool save_seed(const std::string& dir, const char* name, uint32_t header, uint32_t chunks, uint32_t chunk) {
    save_data s;
    s.header.data = filled(header, 1);
    s.state = save_state_filled;
    for (uint32_t i = 0; i < chunks; ++i)
        s.add_chunk(filled(chunk + i * 13, 10 + i), filled(chunk / 2, 1000 + i));
    storage_ref out(memory_writer::create());
    return save_pack(s, 0) && save_write_memory(s, out.get()) && write(dir, name, out.get());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = save_seed(dir, "empty_chunks", 40, 0, 0) && save_seed(dir, "small", 200, 3, 100) &&
              save_seed(dir, "several_blocks", 64, 3, 90000);
    storage_ref rec(memory_writer::create());
    ok = ok && save_write_packed_record(filled(3000, 7).get(), rec.get()) && write(dir, "record", rec.get());
    storage_ref names(memory_writer::create());
    save_write_named_header(names.get(), "chunk_level_state");
    save_write_named_header(names.get(), "x");
    return ok && write(dir, "named_headers", names.get());
}

} // namespace

static const seed_file::registration registered_seeds({"save_container", {"corpus folder"}, &write_seeds});
