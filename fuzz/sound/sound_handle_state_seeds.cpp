// Writes the seed inputs of the handle state fuzz target: the handle's own save of an entity's, a
// script block's and no end callback, plain and keyed.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "fuzz/sound/sound_handle_state_ops.h"
#include "sound/manager/sound_ref.h"

namespace {

// Returns one archive as a vector that owns its bytes, so the result outlives the local storage it
// was copied from. flag_unsized goes into each save; the caller's flags add only what differs,
// such as flag_keyed.
std::vector<uint8_t> saved(const delegate& d, uint32_t flags) {
    sound_instance s;
    s.end_delegate = d;
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), flags | archive_stream::flag_unsized));
    s.save_state(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    handle_state_fuzz::install();
    using handle_state_fuzz::hearer;
    // Both delegates bind the same member, hearer::ended, and differ only in object and tag.
    const delegate on_entity =
        make_member_delegate<&hearer::ended>(&handle_state_fuzz::entity, delegate::tag_entity);
    const delegate on_block =
        make_member_delegate<&hearer::ended>(&handle_state_fuzz::block, delegate::tag_block);
    const std::string& dir = folders[0];
    // The && chain stops at the first failed write, so later seeds are then not written and the
    // result is false. A default-made delegate gives "none".
    return seed_file::write(dir, "entity", saved(on_entity, 0)) &&
           seed_file::write(dir, "block", saved(on_block, 0)) &&
           seed_file::write(dir, "none", saved(delegate(), 0)) &&
           seed_file::write(dir, "entity_keyed", saved(on_entity, archive_stream::flag_keyed));
}

} // namespace

static const seed_file::registration
    registered_seeds({"sound_handle_state", {"corpus folder"}, &write_seeds});
