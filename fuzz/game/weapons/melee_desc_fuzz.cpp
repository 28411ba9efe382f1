// The records of the machete, the throwing knives, the revolver and the burst-fire rifle are content
// a modder edits: the first byte picks one of the four classes, the rest is its record, read as the
// factory does. Whatever the bytes, the knives' pinning impulse factor is above 0 and the
// revolver's capacity fits its six chambers.
#include <cstdint>

#include "core/crc/crc32.h"
#include "fuzz/served_record.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"

namespace {

// The four classes by the selector byte (modulo their count).
constexpr const char* melee_classes[] = {"WEAPON_MACHETA", "WEAPON_DAGGER", "WEAPON_REVOLVER",
                                         "WEAPON_ABZAC"};

void check(uobject* o) {
    if (const dagger* d = uobject_cast<dagger>(o)) {
        if (d->own_params && !(d->own_params->missile.fade_impulse_coef > 0.0f)) __builtin_trap();
    }
    if (const weapon_revolver* r = uobject_cast<weapon_revolver>(o)) {
        if (r->magazined_desc && r->magazined_desc->mag_size > weapon_revolver_section::chamber_count)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* cls = melee_classes[data[0] % (sizeof melee_classes / sizeof melee_classes[0])];
    const served_record::scope served(data + 1, size - 1);
    if (uobject* o = create_entity(make_clsid(cls))) {
        check(o);
        destroy_object(o);
    }
    object_factory_clear_caches();
    return 0;
}
