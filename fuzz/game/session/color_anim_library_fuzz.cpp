// "color_anim_lib.bin" is content a modder writes: whatever its bytes, the library reads only
// inside them, keeps whole curves whose keys lie within their length in ascending order, and
// every kept curve evaluates and is freed again.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/session/color_anim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> file(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, file.data(), uint32_t(file.size()));
    if (!ar) return 0;
    color_anim_library lib;
    const uint32_t n = lib.load(*ar);
    if (n != lib.size()) __builtin_trap();
    for (uint32_t i = 0; i < lib.size(); ++i) {
        const color_anim& a = *lib[i];
        for (uint32_t k = 0; k < a.keys.size(); ++k) {
            if (a.keys[k].frame < 0 || uint32_t(a.keys[k].frame) > a.length) __builtin_trap();
            if (k && a.keys[k - 1].frame > a.keys[k].frame) __builtin_trap();
        }
        for (float t : {-3.0f, 0.0f, 0.5f * float(a.length), float(a.length) + 7.5f})
            (void)a.evaluate(t);
    }
    lib.free();
    return 0;
}
