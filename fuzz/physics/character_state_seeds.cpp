// Writes the seed inputs of the character-state fuzz target with the engine's own savers: saved
// states and parameter records, plain and keyed, and each cut short. The first byte chooses the
// loader: 0 the state, 1 the parameters.
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "physics/u_character/character_params.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"
#include "fuzz/seed_file.h"

namespace {

struct no_world final : cnx_world_base {};

// Returns the loader byte followed by the archive that `save` wrote. A success holds at least that
// byte, so an empty vector can only mean that the writer or `save` failed.
template <class F> std::vector<uint8_t> saved(uint8_t loader, uint8_t flags, F&& save) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (!w || !save(*w)) return {};
    }
    // The block above has dropped its writer reference before the storage is read here.
    std::vector<uint8_t> out{loader};
    out.insert(out.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    // Declared before the character, which is given its address, so it is destroyed after it.
    no_world world;
    ref_ptr<cnxph_character> c(cnxph_character::create(0, nullptr, &world, nullptr));
    character_physics_params p;
    p.box_size[0] = {0.3f, 0.9f, 0.3f};
    p.mass = 80;
    // One named entry makes the record carry a nested element and a string.
    p.force_fields.resize(1);
    p.force_fields[0].bone_name = "spine";
    p.force_fields[0].flags = force_field_is_bone;
    bool ok = bool(c);
    // Bit 0 alone differs, and it picks the name: 0x10 gives "_plain", 0x11 "_keyed".
    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
        const std::string form = flags & 1 ? "_keyed" : "_plain";
        const std::vector<uint8_t> state =
            saved(0, flags, [&](archive_stream& w) { return c->save_dynamic_state(w); });
        const std::vector<uint8_t> params = saved(1, flags, [&](archive_stream& w) { return p.io(w); });
        ok = ok && !state.empty() && !params.empty();
        if (!ok) return false;
        // The write stands before `&& ok`, so one failed file does not stop the later ones.
        ok = seed_file::write(dir, "state" + form, state) && ok;
        ok = seed_file::write(dir, "params" + form, params) && ok;
        // Cuts from the end: a 100-byte seed keeps its first 66 bytes, loader byte included.
        ok = seed_file::write(dir, "state" + form + "_cut", state.data(), state.size() * 2 / 3) && ok;
        ok = seed_file::write(dir, "params" + form + "_cut", params.data(), params.size() * 2 / 3) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"character_state", {"corpus folder"}, &write_seeds});
