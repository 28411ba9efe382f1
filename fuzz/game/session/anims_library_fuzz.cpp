// "anims.bin" is content a modder writes: whatever its bytes, the loader never reads outside the
// file, keeps the tracks it could read whole, their curves evaluate, and the library frees them all again.
#include <cstdint>
#include <vector>

#include "game/session/camera/camera_tracks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // An exact-size copy, so a read past the file's bytes is caught.
    std::vector<uint8_t> file(data, data + size);
    camera_track_library lib;
    const uint32_t n = anims_library_load(lib, file.data(), uint32_t(file.size()));
    if (n != lib.size()) __builtin_trap();
    // Every kept track carries its name and that name's code.
    for (uint32_t i = 0; i < lib.size(); ++i)
        if (lib[i].track.name.is_null() || lib[i].key != lib[i].track.name.crc()) __builtin_trap();
    // Whatever keys a track holds, its channels evaluate without reading outside them.
    for (uint32_t i = 0; i < lib.size(); ++i) {
        // Evaluation moves only the span cache of the envelope.
        camera_track& t = const_cast<camera_track&>(lib[i].track);
        for (uint32_t c = 0; c < camera_track::channel_count; ++c)
            for (float time : {-1.0f, t.time_start, 0.5f * (t.time_start + t.time_end), t.time_end + 3.0f})
                (void)t.envelopes[c].evaluate(time, camera_track::channel_default(c));
        for (track_sound_key& k : t.sounds)
            (void)k.volume.evaluate(k.time, 1.0f);
    }
    lib.free();
    return 0;
}
