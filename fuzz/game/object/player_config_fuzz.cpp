// The player's level configuration comes from level files a modder edits: whatever the bytes, the
// player's loader accepts or refuses them without reading outside the input, and a player that
// loaded holds lists it can use (private data sorted by handle).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (register_class_families(), true);
    (void)registered;
    // An exact-size copy, so a read past the configuration's bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    ref_ptr<archive_stream> r =
        archive_reader_create({}, bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    uobject* o = create_entity(make_clsid("PLAYER"));
    cplayer* p = o ? uobject_cast<cplayer>(o) : nullptr;
    if (!p) std::abort();
    if (p->load_config(*r, 5)) {
        for (uint32_t i = 1; i < p->private_data.size(); ++i)
            if (p->private_data[i].sort_key() < p->private_data[i - 1].sort_key()) std::abort();
        for (const player_achievement& a : p->achievements)
            (void)a.name.length();
    }
    destroy_object(o);
    return 0;
}
