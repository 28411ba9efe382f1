// A firearm's saved state comes from a saved game: whatever its bytes (a version, then the
// state), reading it leaves the rifle with a chamber it can hold and a count it can fire from, and
// it saves again.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"

namespace {

weapon_magazined_section g_desc;

bool setup() {
    register_class_families();
    g_desc.mag_size = 30;
    g_desc.max_bullets_in_burrel = 1;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    if (size < 2) return 0;
    const uint16_t version = uint16_t(data[0] | (data[1] << 8));
    std::vector<uint8_t> bytes(data + 2, data + size);
    uobject* o = create_entity(make_clsid("WEAPON_AK_74"));
    weapon_magazined_base* w = o ? uobject_cast<weapon_magazined_base>(o) : nullptr;
    if (w) {
        w->magazined_desc = &g_desc;
        if (ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
            w->load_state(*r, version);
            if (w->bullets_in_burrel > w->chamber_capacity()) __builtin_trap();
            if (w->magazine < 0) __builtin_trap();
            storage_ref back(memory_writer::create());
            ref_ptr<archive_stream> out = archive_writer_create(back.get(), 0);
            if (out) {
                w->save_state(*out);
                out->finish();
            }
        }
    }
    if (o) destroy_object(o);
    object_factory_clear_caches();
    return 0;
}
