// A character's saved state and an actor class's character parameters come from files: whatever
// their bytes, the loaders read inside them, a failed load leaves nothing pending, and a state
// that loads is applied as one of the states a character can be in. The first byte chooses the
// loader (even: the state, odd: the parameters); the rest is the archive.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "physics/u_character/character_params.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"

namespace {

struct no_world final : cnx_world_base {};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    if (data[0] & 1) {
        character_physics_params p;
        (void)p.io(*r);
        for (const ph_force_field& f : p.force_fields)
            (void)f.bone_name.c_str();
        return 0;
    }
    no_world world;
    ref_ptr<cnxph_character> c(cnxph_character::create(0, nullptr, &world, nullptr));
    if (!c) return 0;
    const bool loaded = c->load_dynamic_state(*r);
    if (!loaded && (c->flags() & character_pending_state)) __builtin_trap();
    c->request_activation();
    const uint32_t env = c->env();
    if (c->cur_box() > 2 || !(env == 0 || env == 2 || env == 3 || env == 4)) __builtin_trap();
    return 0;
}
