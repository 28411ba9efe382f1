// The game's data files are content a modder writes: "materials.bin", "flares.bin", an environment
// description and "environment_lightning.bin". Whatever their bytes, each reader stays inside the
// file, places nothing out of its tables and frees everything again. The first byte picks the
// reader; the rest is the file.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/level/environment/environment_records.h"
#include "game/level/game_mtl_library.h"
#include "game/level/environment/lightning.h"
#include "urender/scene/lighting/flare_library.h"

namespace {

void check_materials(const game_mtl_library& lib) {
    const uint32_t n = lib.material_count();
    for (uint32_t i = 0; i < n; ++i)
        if (lib.material_at(uint16_t(i))->index != i) __builtin_trap();
    for (uint32_t a = 0; a < n && a < 64; ++a)
        for (uint32_t b = 0; b < n && b < 64; ++b)
            if (const game_mtl_pair* p = lib.pair(uint16_t(a), uint16_t(b))) {
                if (p != lib.pair(uint16_t(b), uint16_t(a))) __builtin_trap();
                if (p->lower->index > p->higher->index) __builtin_trap();
                if (p->effect.particle_count > mtl_effect::max_particles) __builtin_trap();
                if (p->marks.frame_count > mtl_marks::max_frames) __builtin_trap();
            }
    auto check = [&](const auto& sets) {
        for (const auto& s : sets)
            for (uint32_t i = 0; i < s.descs.size(); ++i)
                if (s.descs[i].material && s.descs[i].material != lib.material_at(uint16_t(i)))
                    __builtin_trap();
    };
    check(lib.bullets());
    check(lib.melees());
    check(lib.steps());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFFFFFFu) return 0;
    // An exact-size copy, so a read past the file's bytes is caught.
    std::vector<uint8_t> file(data + 1, data + size);
    ref_ptr<archive_stream> a = archive_reader_create({}, file.data(), uint32_t(file.size()));
    if (!a) return 0;
    a->mute_failures();
    switch (data[0] % 4) {
    case 0: {
        game_mtl_library lib;
        lib.load(*a);
        check_materials(lib);
        lib.clear();
        break;
    }
    case 1: {
        flare_library lib;
        lib.load(*a);
        for (uint32_t i = 0; i < lib.desc_count(); ++i)
            for (const flare_element& e : lib.desc_at(i)->elements)
                if (!(e.packed & flare_element::enabled_bit)) __builtin_trap();
        break;
    }
    case 2: {
        environment_params p;
        p.read(*a, nullptr);
        p.destroy();
        break;
    }
    default: {
        environment::lightning l(nullptr, nullptr);
        l.load(*a);
        break;
    }
    }
    return 0;
}
