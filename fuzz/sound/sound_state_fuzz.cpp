// The sound manager's saved state comes from a saved game: whatever its bytes, a record it refuses
// changes nothing, and one it takes leaves every bus volume and opening throughput in range.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "sound/manager/sound_manager.h"
#include "sound/occlusion/occlusion_opening.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::vector<uint8_t> bytes(data, data + size); // exact size: a stray read shows
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    r->mute_failures();
    sound_manager sm;
    for (const char* name : {"yard_door", "hatch"}) {
        occlusion_opening o;
        o.name = str_shared(name);
        if (!sm.add_opening(o)) return 0;
    }
    const bool loaded = sm.load_state(*r);
    for (uint32_t b = 0; b < sound_manager::bus_count; ++b) {
        const float v[] = {sm.direct_volume(b), sm.blend_volume(b), sm.blend_target(b)};
        for (float x : v) {
            if (!loaded && x != 1.0f) __builtin_trap();
            if (!(x >= 0.0f && x <= 4.0f)) __builtin_trap();
        }
        if (!std::isfinite(sm.blend_time(b))) __builtin_trap();
    }
    for (uint32_t i = 0; i < sm.opening_count(); ++i) {
        const occlusion_opening* o = sm.opening(i);
        if (!loaded && (o->smooth != 1.0f || o->target != 1.0f)) __builtin_trap();
        if (!(o->smooth >= 0.0f && o->smooth <= 1.0f) || !(o->target >= 0.0f && o->target <= 1.0f))
            __builtin_trap();
        if (!std::isfinite(o->speed)) __builtin_trap();
    }
    return 0;
}
