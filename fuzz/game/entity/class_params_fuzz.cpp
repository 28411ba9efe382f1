// Class-parameter records are content a modder edits: whatever their bytes, every block loader
// keeps defaults where it cannot read on, never reads outside the record, and the objects made
// with the blocks are created and destroyed whole. The record is served for every class, so each
// input passes through the loaders of all the registered creators.
#include <cstdint>
#include <vector>

#include "game/entity/uobject/uobject.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "fuzz/served_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const served_record::scope served(data, size);
    for (auto& e : object_factory()) {
        object_creator* c = e.target;
        if (!c || !c->makes_entities()) continue;
        const uint32_t key = static_data_key_none;
        uobject* o = static_cast<uobject*>(c->create_and_init(&key));
        if (!o) continue;
        (void)o->get_usage_distance();
        (void)o->spatial_flags();
        destroy_object(o);
    }
    object_factory_clear_caches();
    return 0;
}
