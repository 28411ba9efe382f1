// A weapon's record (the item, shooter, first-person and text blocks, the description's mounts,
// motions and delays, a firearm's cartridges and action sounds) is content a modder edits: whatever
// its bytes, the plain weapon, the rifle and the revolver read it as the factory does, keeping
// defaults where they cannot read on; the mounts keep the unused bit clear, sounds fill only the
// action slots their keys name, and the state motions answer for every state.
#include <cstdint>
#include <vector>

#include "core/crc/crc32.h"
#include "game/game_libinit.h"
#include "game/items/item_params.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"
#include "fuzz/served_record.h"

namespace {

void check_weapon(weapon* w) {
    if (!w) return;
    if (w->weapon_params && (w->weapon_params->desc.attachment[0] & 0x20u)) __builtin_trap();
    for (uint32_t s = 0; s < 256; ++s)
        (void)w->state_motion_name(uint8_t(s)).c_str();
    weapon_magazined_base* m = uobject_cast<weapon_magazined_base>(w);
    if (!m || !m->magazined_desc) return;
    // Slots 0, 2, 9, 10 and 11 have no key.
    for (uint32_t slot : {0u, 2u, 9u, 10u, 11u})
        if (!m->magazined_desc->action_sounds[slot].name.empty()) __builtin_trap();
    m->set_loaded(m->magazine_capacity() + m->chamber_capacity(), true);
    if (m->bullets_in_burrel > m->chamber_capacity()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const served_record::scope served(data, size);
    for (const char* cls : {"WEAPON", "WEAPON_AK_74", "WEAPON_REVOLVER"}) {
        if (uobject* o = create_entity(make_clsid(cls))) {
            check_weapon(uobject_cast<weapon>(o));
            destroy_object(o);
        }
        object_factory_clear_caches();
    }
    return 0;
}
