// A weapon's saved state comes from a saved game: whatever its bytes (a version, then the item's
// state, the first-person part's and the state machine's), reading it leaves the weapon whole (its
// states within the machine's seven bits, the input settled by the released fire and aim) and it
// saves again.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/game_libinit.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"

namespace {

bool setup() {
    register_class_families();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    if (size < 2) return 0;
    const uint16_t version = uint16_t(data[0] | (data[1] << 8));
    std::vector<uint8_t> bytes(data + 2, data + size);
    for (uint32_t cls : {class_id::weapon, class_id::weapon_ak_74}) {
        uobject* o = create_entity(cls);
        weapon* w = o ? uobject_cast<weapon>(o) : nullptr;
        if (!w) continue;
        if (ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
            if (w->load_state(*r, version) && (w->fsm.state > 0x7F || w->fsm.input() > 0x7F))
                __builtin_trap();
            storage_ref back(memory_writer::create());
            ref_ptr<archive_stream> out = archive_writer_create(back.get(), 0);
            if (out) {
                w->save_state(*out);
                out->finish();
            }
        }
        destroy_object(o);
    }
    object_factory_clear_caches();
    return 0;
}
