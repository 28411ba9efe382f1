// The saved states of the thrown objects come from a saved game: whatever their bytes (a version,
// then the state), a knife, an arrow or a mine reads its flight (the throw's place and directions,
// its thrower, the weapon's class as text or id, the speed, the stop's time left, the hit
// multiplier) and its rest, and saves again.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"

namespace missile_state_fuzz {

delayed_call_queue g_calls;

bool setup() {
    register_class_families();
    delayed_call_queue::set_instance(&g_calls);
    return true;
}

void round_trip(uobject& o, const std::vector<uint8_t>& bytes, uint16_t version) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return;
    o.load_state(*r, version);
    storage_ref back(memory_writer::create());
    ref_ptr<archive_stream> out = archive_writer_create(back.get(), 0);
    if (!out) return;
    o.save_state(*out);
    out->finish();
}

} // namespace missile_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = missile_state_fuzz::setup();
    (void)ready;
    if (size < 3) return 0;
    const uint16_t version = uint16_t(data[0] | (data[1] << 8));
    // Byte 2 picks the object; an exact-size copy of the rest, so a read past it is caught.
    static const char* const classes[] = {"WEAPON_DAGGER", "HELSING_ARROW", "WEAPON_CLAYMORE"};
    const char* cls = classes[data[2] % 3];
    std::vector<uint8_t> bytes(data + 3, data + size);
    if (uobject* o = create_entity(make_clsid(cls))) {
        missile_state_fuzz::round_trip(*o, bytes, version);
        destroy_object(o);
    }
    missile_state_fuzz::g_calls.clear();
    object_factory_clear_caches();
    return 0;
}
