// "level.environment" and "level.visual" come with a level a modder builds: whatever their bytes,
// the sound zones and the painted ground are read or refused whole, and the camera queries,
// frames and saved-state reads that follow never read outside what was kept.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/level/environment/level_environment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the file's bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    level_environment env(nullptr);
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
        ar->mute_failures();
        env.load(*ar);
    }
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
        ar->mute_failures();
        env.visual.load(*ar);
    }
    const vec3f probes[] = {{0, 100, 0}, {5, 3, 5}, {-50, 1, 20}, {1e30f, 1e30f, 1e30f}};
    for (const vec3f& p : probes) {
        env.update(p);
        str_shared eff, echo;
        float a = 0, b = 0, f = 0;
        env.sound_effect_at(p, eff, a, echo, b);
        env.suppression_at(p, f);
        env.is_outdoor_at(p);
    }
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
        ar->mute_failures();
        env.load_state(*ar);
    }
    env.unload();
    return 0;
}
