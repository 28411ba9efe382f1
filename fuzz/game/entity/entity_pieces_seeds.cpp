// Writes the seed inputs of the entity pieces fuzz target: game saves whose blocks the level's own
// save_entities wrote (no entities, one batch, three batches), and the blocks alone.
#include <string>

#include "fuzz/entity_pieces_ops.h"
#include "fuzz/seed_file.h"

namespace {

// Joins one block, active or dynamic, from each chunk in order, with nothing marking where one
// chunk ends and the next begins, so several batches become one run of bytes.
bool block_seed(const std::string& dir, const std::string& name, const u_vector32<save_chunk>& pieces,
                bool active) {
    std::vector<uint8_t> out;
    for (const save_chunk& c : pieces) {
        const storage_data_t* s = active ? c.active.get() : c.dynamic.get();
        out.insert(out.end(), s->bytes(), s->bytes() + s->content_length());
    }
    return seed_file::write(dir, name, out);
}

// Gives up to three files: for "one_batch" the container under that name, plus "one_batch_dynamic"
// and "one_batch_active".
bool save_seed(const std::string& dir, const char* name, uint32_t entities) {
    entity_pieces_fuzz::level level(entities);
    save_data s;
    s.header.data = storage_ref(memory_writer::create());
    s.state = save_state_filled;
    if (!level.io().save_entities(s.chunks)) return false;
    const std::string base(name);
    // With no chunks there are no blocks to write, so only the container follows. Otherwise both
    // block files must succeed before packing starts.
    const bool blocks = s.chunks.empty() || (block_seed(dir, base + "_dynamic", s.chunks, false) &&
                                             block_seed(dir, base + "_active", s.chunks, true));
    storage_ref out(memory_writer::create());
    // Packing has to come before writing to memory, and the chain stops at the first failure.
    const bool ok = blocks && save_pack(s, 0) && save_write_memory(s, out.get()) &&
                    seed_file::write(dir, base, out->bytes(), out->content_length());
    level.clear();
    level.object.patches.clear();
    return ok;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    return save_seed(dir, "none", 0) && save_seed(dir, "one_batch", 12) &&
           save_seed(dir, "three_batches", 300);
}

} // namespace

static const seed_file::registration registered_seeds({"entity_pieces", {"corpus folder"}, &write_seeds});
