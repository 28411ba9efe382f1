// The records and saved states of the double-barrel shotgun, the drum-fed shotgun and the dynamite
// launcher are content a modder edits and files a player keeps: the first byte picks one of the
// three classes and whether the rest is its record (read as the factory does) or a saved state (a
// version, then the state). Whatever the bytes, each capacity fits the class's own tables, a
// saved drum reload resumes only a step and a chamber of its tables, the launcher's ammunition type
// is one of its list, and the state saves again.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "fuzz/served_record.h"
#include "game/game_libinit.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"

namespace {

// The three classes by the selector byte (modulo their count); past them, their states.
constexpr const char* shotgun_classes[] = {"WEAPON_DUPLET", "WEAPON_UBOYNICHEG", "WEAPON_MEDVED"};
constexpr unsigned class_count = sizeof shotgun_classes / sizeof shotgun_classes[0];

weapon_duplet_section g_duplet;
weapon_uboynicheg_section g_drum;
weapon_medved_section g_medved;

bool setup() {
    register_class_families();
    g_duplet.mag_size = 2;
    g_drum.mag_size = 6;
    g_medved.mag_size = 3;
    g_medved.ammo_classes.push_back(str_shared("WEAPON_DYNAMITE"));
    return true;
}

void check_record(uobject* o) {
    if (const weapon_duplet* d = uobject_cast<weapon_duplet>(o))
        if (d->magazined_desc && d->magazined_desc->mag_size > weapon_duplet_section::positions)
            __builtin_trap();
    if (const weapon_uboynicheg* u = uobject_cast<weapon_uboynicheg>(o))
        if (u->magazined_desc && u->magazined_desc->mag_size > weapon_uboynicheg_section::chambers)
            __builtin_trap();
    if (const weapon_medved* m = uobject_cast<weapon_medved>(o))
        if (m->magazined_desc && m->magazined_desc->mag_size > weapon_medved_section::sticks)
            __builtin_trap();
}

void check_state(uobject* o, const uint8_t* data, size_t size) {
    weapon_magazined_base* w = uobject_cast<weapon_magazined_base>(o);
    if (!w || size < 2) return;
    weapon_uboynicheg* drum = uobject_cast<weapon_uboynicheg>(o);
    weapon_medved* launcher = uobject_cast<weapon_medved>(o);
    w->magazined_desc = drum       ? static_cast<const weapon_magazined_section*>(&g_drum)
                        : launcher ? static_cast<const weapon_magazined_section*>(&g_medved)
                                   : static_cast<const weapon_magazined_section*>(&g_duplet);
    const uint16_t version = uint16_t(data[0] | (data[1] << 8));
    std::vector<uint8_t> bytes(data + 2, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r || !w->load_state(*r, version)) return;
    if (drum && (drum->shell_to_reload >= weapon_uboynicheg_section::chambers ||
                 drum->drum_idle >= weapon_uboynicheg_section::chambers))
        __builtin_trap();
    if (launcher && launcher->ammo_type >= g_medved.ammo_classes.size()) __builtin_trap();
    storage_ref back(memory_writer::create());
    ref_ptr<archive_stream> out = archive_writer_create(back.get(), 0);
    if (out) {
        w->save_state(*out);
        out->finish();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    if (size == 0) return 0;
    const unsigned selector = data[0] % (2 * class_count);
    const char* cls = shotgun_classes[selector % class_count];
    if (selector < class_count) {
        const served_record::scope served(data + 1, size - 1);
        if (uobject* o = create_entity(make_clsid(cls))) {
            check_record(o);
            destroy_object(o);
        }
    } else if (uobject* o = create_entity(make_clsid(cls))) {
        check_state(o, data + 1, size - 1);
        destroy_object(o);
    }
    object_factory_clear_caches();
    return 0;
}
