// The records of the air weapons are content a modder edits, and their saved states come from a
// saved game: the first byte picks one of the family's classes and whether the rest is its record
// (read as the factory does) or its state. Whatever the bytes, the barrels' spin-up speed lies
// within 0 to 1000, the crossbow's clip holds at most eight, an electric weapon's ceiling starts
// at its loaded charge, and a loaded state saves again.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"
#include "fuzz/served_record.h"

namespace {

// The family's classes by the selector byte (modulo their count); the next choice (the selector
// over the count, odd or even) a state or a record.
constexpr const char* air_classes[] = {"WEAPON_TIHAR", "WEAPON_HELSING", "WEAPON_GATLING",
                                       "WEAPON_FLAMETHROWER", "WEAPON_HELLBREATH"};
constexpr uint32_t air_class_count = sizeof air_classes / sizeof air_classes[0];

void check_desc(const weapon_pneumo* w) {
    if (!w) return;
    if (const weapon_gatling* g = uobject_cast<weapon_gatling>(const_cast<weapon_pneumo*>(w));
        g && g->gatling_desc) {
        const float r = g->gatling_desc->rpm_fire;
        if (!(r >= 0.0f && r <= 1000.0f)) __builtin_trap();
    }
    if (const weapon_helsing* h = uobject_cast<weapon_helsing>(const_cast<weapon_pneumo*>(w));
        h && h->helsing_desc)
        if (h->helsing_desc->mag_size > weapon_helsing_section::clip_size) __builtin_trap();
}

void check_state(weapon_pneumo* w, const uint8_t* data, size_t size) {
    if (!w) return;
    std::vector<uint8_t> bytes(data, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return;
    if (w->load_state(*r, 1))
        if (const weapon_hellbreath* e = uobject_cast<weapon_hellbreath>(w); e && e->charge_limit != e->heat)
            __builtin_trap();
    storage_ref back(memory_writer::create());
    ref_ptr<archive_stream> out = archive_writer_create(back.get(), 0);
    if (out) {
        w->save_state(*out);
        out->finish();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* cls = air_classes[data[0] % air_class_count];
    const bool state = (data[0] / air_class_count) % 2 != 0;
    if (state) {
        // No record: the class's defaults hold the state.
        const served_record::scope served(nullptr, 0);
        if (uobject* o = create_entity(make_clsid(cls))) {
            check_state(uobject_cast<weapon_pneumo>(o), data + 1, size - 1);
            destroy_object(o);
        }
    } else {
        const served_record::scope served(data + 1, size - 1);
        if (uobject* o = create_entity(make_clsid(cls))) {
            check_desc(uobject_cast<weapon_pneumo>(o));
            destroy_object(o);
        }
    }
    object_factory_clear_caches();
    return 0;
}
