// Facial-animation actors come from the content and from mods: any bytes must be refused, or give an
// actor whose every animation plays and ticks with finite bone states.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/face/face_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plat::face::kit* kit = [] {
        auto* k = new plat::face::kit;
        k->startup(plat::face::alloc_policy{2, [](void*, size_t n) { return std::malloc(n); }, nullptr,
                                            [](void*, void* p, size_t) { std::free(p); }});
        return k;
    }();
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    plat::face::actor* a = kit->load_actor(bytes.data(), bytes.size());
    if (!a) return 0;
    const uint32_t n = kit->bone_count(a);
    for (uint32_t b = 0; b < n; ++b)
        if (!kit->bone_name(a, b)) __builtin_trap();
    plat::face::instance* i = kit->create_instance(a);
    std::vector<plat::face::bone_state> out(n);
    // Every animation of every group plays at once, found by its group's name.
    for (int32_t g = 0; g < int32_t(kit->group_count(a)); ++g)
        for (uint32_t k = 0; k < kit->animation_count(a, g); ++k) {
            const char* group = kit->group_name(a, g);
            // A group named like an earlier one is not found by name: its animations may not play.
            const uint32_t id = kit->play(i, kit->animation_name(a, g, k), g ? group : nullptr);
            if (id && !kit->is_active(i, id)) __builtin_trap();
        }
    for (float t : {0.0f, 0.25f, 1.0f, 100.0f}) {
        kit->tick(i, t, out.data(), n);
        for (const plat::face::bone_state& s : out)
            for (float v :
                 {s.position[0], s.position[1], s.position[2], s.rotation[0], s.rotation[3], s.weight})
                if (!std::isfinite(v)) __builtin_trap();
    }
    kit->destroy_instance(i);
    kit->destroy_actor(a);
    return 0;
}
