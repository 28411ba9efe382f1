// "particles.bin" is content a modder writes: whatever its bytes, the library reads only inside
// them, keeps the records before any damage, every kept record is found by its name, each
// compiled action list walks to its terminator within its buffer, and unloading frees it all.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/archive/archive_stream.h"
#include "urender/particles/particle_file_library.h"

namespace {

void walk(const particle_action_list& l) {
    const uint8_t* b = l.buffer();
    const uint32_t size = l.buffer_size();
    if (!b || size < 16 || size % 16 || size > 65536) __builtin_trap();
    for (uint32_t at = 0;;) {
        if (at + 4 > size) __builtin_trap();
        uint16_t n = 0;
        std::memcpy(&n, b + at + 2, 2);
        if (n == 0) break;
        at += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> file(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, file.data(), uint32_t(file.size()));
    if (!ar) return 0;
    particle_file_library lib;
    lib.load(*ar);
    ar.reset();
    for (uint32_t t = 0; t < 6; ++t)
        (void)lib.physx_preset(uint8_t(t));
    for (particle_effect_desc* s : lib.systems()) {
        if (lib.find_system(s->name) == nullptr) __builtin_trap();
        for (const particle_effect_item_desc& it : s->items)
            if (const particle_system_desc* e = lib.find_effect(it.system)) walk(*e);
    }
    lib.unload();
    return 0;
}
