// An actor camera's saved state comes from a saved game, its angle offset's record first as the
// actor writes them: whatever its bytes, the loaders read inside them and leave the camera on one
// of its six modes.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/npc/actor/actor_camera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    actor_camera cam(nullptr);
    if (!cam.create_modes(nullptr)) return 0;
    if (cam.angle_offset.load_state(*r)) (void)cam.io(*r);
    if (!cam.active_mode() || cam.attach_source) __builtin_trap();
    return 0;
}
