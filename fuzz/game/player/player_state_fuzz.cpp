// The player's dynamic state comes from saved games and from a host's quick-save, which a damaged
// disk or a hostile peer can change: whatever the bytes, the player's keys are read inside them,
// the lists they size stay within what the bytes could hold, and the load's own rules hold. The
// first byte chooses the archive version (odd: 26, the class names of the ammunition rules; even:
// 30); the rest is the archive of the player's keys.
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
    if (size < 1) return 0;
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    ref_ptr<archive_stream> r =
        archive_reader_create({}, bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    r->mute_failures();
    uobject* o = create_entity(make_clsid("PLAYER"));
    cplayer* p = o ? uobject_cast<cplayer>(o) : nullptr;
    if (!p) std::abort();
    const uint16_t version = (data[0] & 1u) ? 26 : 30;
    const bool ok = p->io_player_state(*r, version);
    // Every way point and substitution pair takes bytes of its own.
    if (uint64_t(p->automove_points.size()) * 16u > bytes.size() + 16u) std::abort();
    if (uint64_t(p->ammo_subst.size()) * 8u > bytes.size() + 8u) std::abort();
    if (ok) {
        if (p->move_state_target & ~0x10u) std::abort();
        if (!p->hit_effects[3].empty()) std::abort();
        if (!p->lock.target.is_alive() && p->lock.flags != 0) std::abort();
    }
    destroy_object(o);
    return 0;
}
