// A weapon item's record is content a modder edits: the first byte picks the plain item, the
// grenade tube or the underbarrel shotgun, the rest is its record, read as the factory does.
// Whatever the bytes, the ids fit their byte counter, every override record's key is its name's,
// and the tubes' rounds carry the key of the type they load.
#include <cstdint>
#include <cstring>

#include "core/crc/crc32.h"
#include "fuzz/served_record.h"
#include "game/items/item_classes.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"

namespace {

constexpr const char* item_classes[] = {"WEAPON_ITEM", "WEAPON_ITEM_NOOBETUBE", "WEAPON_ITEM_NOOBEGUN"};

void check(uobject* o) {
    const weapon_item* w = uobject_cast<weapon_item>(o);
    const weapon_item_section* d = w ? w->item_data() : nullptr;
    if (!d) return;
    if (d->ids.size() > 255) __builtin_trap();
    for (const weapon_sdata& s : d->modifiers) {
        const uint32_t want = s.name.c_str()
                                  ? (s.name.empty() ? 0u : crc32(s.name.c_str(), std::strlen(s.name.c_str())))
                                  : 0xFFFFFFFFu;
        if (s.key != want) __builtin_trap();
    }
    if (const weapon_item_noobetube* t = uobject_cast<weapon_item_noobetube>(o)) {
        const noobe_launcher_params* p = t->launcher.launcher_params;
        if (p && p->ammo.ammo_key != p->ammo_key_of(0)) __builtin_trap();
    }
    if (const weapon_item_noobegun* g = uobject_cast<weapon_item_noobegun>(o)) {
        const noobe_gun_params* p = g->gun.params;
        if (p && p->ammo.ammo_key != p->ammo_id) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* cls = item_classes[data[0] % (sizeof item_classes / sizeof item_classes[0])];
    const served_record::scope served(data + 1, size - 1);
    if (uobject* o = create_entity(make_clsid(cls))) {
        check(o);
        destroy_object(o);
    }
    object_factory_clear_caches();
    return 0;
}
