// The records of the rifles that take golden rounds are content a modder edits: the first byte
// picks one of the family's classes, the rest is its record, read as the factory does. Whatever
// the bytes, a new rifle holds normal rounds, asking for either kind without a holder changes
// nothing, and a golden load shoots with the golden shot's sound.
#include <cstdint>

#include "core/crc/crc32.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"
#include "fuzz/served_record.h"

namespace {

// The family's classes by the selector byte (modulo their count).
constexpr const char* rifle_classes[] = {"WEAPON_AK_74",  "WEAPON_AK74",    "WEAPON_VSV", "WEAPON_SAIGA",
                                         "WEAPON_VENTIL", "WEAPON_PADONAG", "WEAPON_2012"};

void check_rifle(weapon_5_45* w) {
    if (!w) return;
    if (w->golden.golden_ammo != golden_ammo_state::ga_normal || w->is_golden_loaded()) __builtin_trap();
    // Without a holder there is no stock of either kind: no change starts.
    if (w->switch_ammo() || w->switch_to_golden() || w->switch_to_normal()) __builtin_trap();
    if (w->golden.golden_ammo != golden_ammo_state::ga_normal) __builtin_trap();
    w->set_golden_loaded(true);
    if (!w->is_golden_loaded() || w->shot_action() != 2) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* cls = rifle_classes[data[0] % (sizeof rifle_classes / sizeof rifle_classes[0])];
    const served_record::scope served(data + 1, size - 1);
    if (uobject* o = create_entity(make_clsid(cls))) {
        check_rifle(uobject_cast<weapon_5_45>(o));
        destroy_object(o);
    }
    object_factory_clear_caches();
    return 0;
}
