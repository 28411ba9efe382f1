// An item's and a box's saved state come from a saved game: whatever their bytes (a version, then
// the state), reading them leaves the item whole (its condition within [0, 1], a box count a box
// can hold) and it saves again.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/game_libinit.h"
#include "game/items/item_classes.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"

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
    for (uint32_t cls : {class_id::ammo, class_id::helsing_arrow}) {
        uobject* o = create_entity(cls);
        inventory_item* item = o ? uobject_cast<inventory_item>(o) : nullptr;
        if (!item) continue;
        if (ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
            item->load_state(*r, version);
            if (!(item->condition >= 0.0f && item->condition <= 1.0f)) __builtin_trap();
            if (ammo* box = uobject_cast<ammo>(o))
                if (box->box_curr < -1 || box->box_curr > 0xFFFE) __builtin_trap();
            storage_ref back(memory_writer::create());
            ref_ptr<archive_stream> w = archive_writer_create(back.get(), 0);
            if (w) {
                item->save_state(*w);
                w->finish();
            }
        }
        destroy_object(o);
    }
    object_factory_clear_caches();
    return 0;
}
