// The dynamite family's record (the weapon's values, then the explosive's class values, motions,
// sounds, throws, direction sets and blast) is content a modder edits: whatever its bytes, the
// dynamite reads it as the factory does, keeping defaults where it cannot read on; the blast rules
// hold (interval floor, capped blasts, an end after the last blast) and every bearing finds a
// direction set or none, never one past the list. The claymore's record (the device's values, then
// its delays, fragments' block and sounds) is read the same way.
#include <cstdint>
#include <vector>

#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"

namespace explosive_desc_fuzz {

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

void check(dynamite* d) {
    if (!d || !d->explosive_own) return;
    const dynamite_section& s = *d->explosive_own;
    const explosive_params& e = s.explosive;
    if (e.flame_interval < explosive_params::min_flame_interval) __builtin_trap();
    if (e.blast_count() > explosive_params::max_blasts) __builtin_trap();
    if (uint64_t(e.explode_duration_max) <
            uint64_t(e.flame_interval) * (e.flame_time / e.flame_interval + 1) &&
        e.explode_duration_max != 0xFFFFFFFFu)
        __builtin_trap();
    // Every bearing finds a set or nothing, never one past the list.
    dynamite::direction_choice c;
    for (float deg = -180.0f; deg < 180.0f; deg += 22.5f) {
        const float r = deg * 0.01745329f;
        (void)dynamite::choose_direction_particles(s, {__builtin_sinf(r), 0.0f, __builtin_cosf(r)}, {0, 0, 1},
                                                   true, false, c);
    }
}

} // namespace explosive_desc_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = explosive_desc_fuzz::setup();
    (void)ready;
    // An exact-size copy, so a read past the record's bytes is caught.
    std::vector<uint8_t> record(data, data + size);
    explosive_desc_fuzz::g_record = &record;
    for (const char* cls :
         {"WEAPON_DYNAMITE", "WEAPON_STICKY_DYNAMITE", "WEAPON_C4_DYNAMITE", "WEAPON_CLAYMORE"}) {
        if (uobject* o = create_entity(make_clsid(cls))) {
            explosive_desc_fuzz::check(uobject_cast<dynamite>(o));
            destroy_object(o);
        }
        object_factory_clear_caches();
    }
    explosive_desc_fuzz::g_record = nullptr;
    return 0;
}
