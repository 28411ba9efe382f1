// An NPC's configuration comes from level files and its dynamic state from saved games, both of
// which a modder or a damaged disk can change: whatever their bytes, the actor's loaders read
// inside them and leave values an NPC can use, the human layer's too. The first byte chooses the reader (0
// the configuration, 1 the dynamic state, 2 a list of animation parameter values, 3 a hit memory, 4 a hit
// memory of an old archive); the rest is the archive.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/game_libinit.h"
#include "ai/brain/hit_memory.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "animation/playback/param_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (register_class_families(), true);
    (void)registered;
    if (size < 1) return 0;
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    ref_ptr<archive_stream> r =
        archive_reader_create({}, bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    r->mute_failures();
    const uint8_t which = data[0] % 5;
    if (which >= 3) {
        hit_memory m;
        m.damage_sum = 1.0f;
        // A refused record is left reset, never half read.
        if (!m.load(*r, which == 3 ? 30 : 25, 100000) && (m.damage_sum != 0.0f || m.allowed_type != 0xFF))
            std::abort();
        return 0;
    }
    if (which == 2) {
        param_values list;
        if (param_values::load(*r, list, "_param_values"))
            for (uint32_t i = 0; i < list.size(); ++i)
                if (list[i].type == 7 || list[i].type > 13) std::abort();
        return 0;
    }
    uobject* o = create_entity(make_clsid("NPC"));
    base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr;
    if (!n) std::abort();
    human* h = uobject_cast<human>(o);
    if (!h) std::abort();
    if (which == 0) {
        if (n->load_config(*r, 5)) {
            if (n->base_npc_flags & 0xC0) std::abort();
            // The human layer: ordered dispersion bounds and a luminosity range.
            if (h->dispersion.max < h->dispersion.min || h->corpse_lum_max < h->corpse_lum_min) std::abort();
            float v = 0.0f;
            if (n->vs_immunities_set || n->vs_immunity(0, v)) std::abort();
        }
    } else if (n->load_state(*r, 30)) {
        float v = 0.0f;
        for (uint32_t id = 0; id < 120; ++id)
            if (n->vs_immunity(id, v) && !(id < 14 || (id >= 100 && id <= 102))) std::abort();
        for (uint32_t i = 0; i < n->anim_params.size(); ++i)
            (void)n->anim_params[i].type;
        for (const ai_part& p : h->fire_script.parts)
            if (p.part >= ai_part::id_count) std::abort();
    }
    destroy_object(o);
    return 0;
}
