// The saved states of the dynamite, of a placed explosion and of the claymore come from a saved
// game: whatever their bytes (a version, then the state), reading them leaves a countdown that is
// none or a time, a launch timer, a throw transform of numbers or not, a mine armed with its
// trigger or free without one, and each saves again.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/world/world_classes.h"

namespace explosive_state_fuzz {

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

} // namespace explosive_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = explosive_state_fuzz::setup();
    (void)ready;
    if (size < 3) return 0;
    const uint16_t version = uint16_t(data[0] | (data[1] << 8));
    // Byte 2 picks the object; an exact-size copy of the rest, so a read past it is caught.
    static const char* const classes[] = {"WEAPON_DYNAMITE", "O_EXPLOSION", "WEAPON_CLAYMORE"};
    const char* cls = classes[data[2] % 3];
    std::vector<uint8_t> bytes(data + 3, data + size);
    if (uobject* o = create_entity(make_clsid(cls))) {
        explosive_state_fuzz::round_trip(*o, bytes, version);
        destroy_object(o);
    }
    explosive_state_fuzz::g_calls.clear();
    object_factory_clear_caches();
    return 0;
}
