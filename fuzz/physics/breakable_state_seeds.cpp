// Writes the seed inputs of the breakable-state fuzz target with the state's own writer: a chain
// saved whole, saved in three pieces, with a piece of a bone the chain lacks, and each cut short.
#include <initializer_list>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "physics/shells/shell_state.h"
#include "fuzz/seed_file.h"

namespace {

// Writes the version, low byte first, ahead of the archive, as the target reads it: 30 becomes 1E
// 00. An empty result means failure, since a good one holds at least those two bytes.
std::vector<uint8_t> saved(shell_active_state& s, uint16_t version) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10);
        shell_state_context c;
        c.breakable = true;
        if (!w || !io_shell_active_state(*w, s, version, c)) return {};
        // The archive has to be finished before its bytes are copied out of the storage below.
        w->finish();
    }
    std::vector<uint8_t> out{uint8_t(version & 0xFF), uint8_t(version >> 8)};
    out.insert(out.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

void add_piece(shell_active_state& s, std::initializer_list<uint16_t> bones, bool awake) {
    element_active_state e;
    // The first bone listed becomes the root, so the list must not be empty: {1, 2, 3} gives root
    // 1 and three shape bones.
    e.root_bone = *bones.begin();
    for (uint16_t b : bones)
        e.shape_bones.push_back(b);
    e.accumulated_impulse = 3.0f;
    e.velocity = {0.5f, 0, 0};
    e.awake = awake;
    s.elements.push_back(static_cast<element_active_state&&>(e));
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    shell_active_state whole, pieces, stranger;
    add_piece(whole, {1, 2, 3}, false);
    add_piece(pieces, {1}, true);
    add_piece(pieces, {2}, true);
    add_piece(pieces, {3}, false);
    add_piece(stranger, {1, 2}, false);
    // The target's chain has bones 0 to 3, so 7 matches none of them.
    add_piece(stranger, {7}, true);
    pieces.breaking_blocked = true;
    bool ok = true;
    const std::pair<const char*, shell_active_state*> states[] = {
        {"whole", &whole}, {"pieces", &pieces}, {"stranger", &stranger}};
    for (const auto& [name, state] : states) {
        const std::vector<uint8_t> b = saved(*state, 30);
        // A state that cannot be saved ends the run, while a failed file write only clears ok and
        // lets the other seeds follow.
        if (b.empty()) return false;
        ok = seed_file::write(dir, name, b) && ok;
        // Keeps the first two thirds, so 90 bytes become 60 and the archive stops early.
        ok = seed_file::write(dir, std::string(name) + "_cut", b.data(), b.size() * 2 / 3) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"breakable_state", {"corpus folder"}, &write_seeds});
