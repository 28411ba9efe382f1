// Writes the seed inputs of the shell-state fuzz target with the state's own writer: a state of
// two elements, plain and keyed, at the newest version and two older ones, and each cut short.
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "physics/shells/shell_state.h"
#include "fuzz/seed_file.h"

namespace {

std::vector<uint8_t> saved(shell_active_state& s, uint8_t flags, uint16_t version) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (!w || !io_shell_active_state(*w, s, version, shell_state_context{})) return {};
        w->finish();
    }
    std::vector<uint8_t> out{uint8_t(version & 0xFF), uint8_t(version >> 8)};
    out.insert(out.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    shell_active_state s;
    for (uint16_t bone : {uint16_t(0), uint16_t(3)}) {
        element_active_state e;
        e.root_bone = bone;
        e.accumulated_impulse = 20.0f;
        e.velocity = {0, -1, 0};
        e.awake = bone == 0;
        e.shape_bones.push_back(bone);
        e.shape_bones.push_back(uint16_t(bone + 1));
        s.elements.push_back(static_cast<element_active_state&&>(e));
    }
    bool ok = true;
    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
        // The writer always writes the newest form; the version byte tells the reader which to expect.
        for (uint16_t version : {uint16_t(30), uint16_t(29), uint16_t(9)}) {
            const std::string name = "v" + std::to_string(version) + (flags & 1 ? "_keyed" : "_plain");
            const std::vector<uint8_t> b = saved(s, flags, version);
            if (b.empty()) return false;
            ok = seed_file::write(dir, name, b) && ok;
            ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"shell_state", {"corpus folder"}, &write_seeds});
