// Class-parameter records are content a modder edits: whatever their bytes, every block loader
// keeps defaults where it cannot read on, never reads outside the record, and the objects made
// with the blocks are created and destroyed whole. The record is served for every class, so each
// input passes through the loaders of all the registered creators.
#include <cstdint>
#include <vector>

#include "core/archive/static_data.h"
#include "core/files/memory_reader.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"

namespace {

std::vector<uint8_t>* g_record = nullptr;

ref_ptr<memory_reader> serve(const char*) {
    if (!g_record || g_record->empty()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(g_record->data(), int32_t(g_record->size())));
}

bool setup() {
    static_data_set_lookup(&serve);
    register_class_families();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    // An exact-size copy, so a read past the record's bytes is caught.
    std::vector<uint8_t> record(data, data + size);
    g_record = &record;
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
    g_record = nullptr;
    return 0;
}
