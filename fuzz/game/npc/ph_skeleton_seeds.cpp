// Writes the seed inputs of the physics-skeleton fuzz target with the skeleton's own savers: the
// dynamic state, the parameter block and the dying flag, plain and keyed, and each cut short.
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "game/npc/body/npc_ph_skeleton.h"
#include "fuzz/seed_file.h"

namespace {

// Returns the loader byte followed by what save wrote into a memory archive. A missing writer or a
// saver that reports false gives an empty vector, which cannot be mistaken for a seed because a
// good one holds at least the loader byte.
template <class F> std::vector<uint8_t> saved(uint8_t loader, uint8_t flags, F&& save) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (!w || !save(*w)) return {};
    }
    std::vector<uint8_t> out{loader};
    out.insert(out.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    ph_skeleton_params params;
    params.character.box_size[0] = {0.3f, 0.9f, 0.3f};
    params.after_death_velocity_factor = 0.7f;
    params.jump_speed = 4.0f;
    npc_ph_skeleton s(0, nullptr, nullptr, nullptr, &params);
    s.death_anim_on = true;
    bool ok = true;
    // The two values differ only in bit 0, which chooses the file name suffix: 0x10 gives _plain
    // and 0x11 gives _keyed.
    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
        const std::string form = flags & 1 ? "_keyed" : "_plain";
        // The loader byte of each seed equals its index here, and names below must keep the same
        // order.
        const std::vector<uint8_t> seeds[3] = {
            saved(0, flags, [&](archive_stream& w) { return s.io_dynamic(w); }),
            saved(1, flags, [&](archive_stream& w) { return params.io(w); }),
            saved(2, flags, [&](archive_stream& w) { return s.save(w); })};
        const char* names[3] = {"dynamic", "params", "dying"};
        for (int i = 0; i < 3; ++i) {
            if (seeds[i].empty()) return false;
            // The write stands before ok, so a failed one still lets the later files be written.
            ok = seed_file::write(dir, names[i] + form, seeds[i]) && ok;
            // Two thirds rounded down, counting the loader byte: 100 bytes leave 66.
            ok = seed_file::write(dir, names[i] + form + "_cut", seeds[i].data(), seeds[i].size() * 2 / 3) &&
                 ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"ph_skeleton", {"corpus folder"}, &write_seeds});
