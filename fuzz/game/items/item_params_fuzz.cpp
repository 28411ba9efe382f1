// Item and ammunition records and a box's configuration are content a modder edits: whatever their
// bytes, a record served for the ammunition class and for an item of the plain item block is read
// by their loaders as the factory reads it (its version first), keeping defaults where it cannot
// read on and holding the records' rules (times at most ten seconds, the fixed aiming values, a
// blast maximum never below its minimum, no class key in a box's own block); the same bytes read as
// a placed box's configuration leave it with a count a box can hold.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/game_libinit.h"
#include "game/items/item_classes.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "fuzz/served_record.h"

namespace {

void check_item(const inventory_item* i) {
    const inventory_item_section* s = i ? i->item_params : nullptr;
    if (!s) return;
    if (s->sprint2run_time > 10000u || s->run2sprint_time > 10000u) __builtin_trap();
    if (s->convergence != inventory_item_section::fixed_convergence) __builtin_trap();
    if (s->aimed_convergence != inventory_item_section::fixed_aimed_convergence) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const served_record::scope served(data, size);
    if (uobject* o = create_entity(class_id::helsing_arrow)) {
        check_item(uobject_cast<inventory_item>(o));
        destroy_object(o);
    }
    if (uobject* o = create_entity(class_id::ammo)) {
        ammo* box = uobject_cast<ammo>(o);
        check_item(box);
        if (const ammo_item_params* b = box->record()) {
            if (b->block.blast_hit_max < b->block.blast_hit_min) __builtin_trap();
            if (b->block.flags & 0xC0u) __builtin_trap();
            if (b->block.ammo_key != 0) __builtin_trap();
        }
        if (ref_ptr<archive_stream> a =
                archive_reader_create({}, served.record.data(), uint32_t(served.record.size()))) {
            box->load_item_config(*a);
            box->load_box_config(*a);
            if (box->box_curr < -1 || box->box_curr > 0xFFFF) __builtin_trap();
        }
        destroy_object(o);
    }
    object_factory_clear_caches();
    return 0;
}
