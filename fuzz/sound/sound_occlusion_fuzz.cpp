// A level's occlusion chunk comes from its "level.portals": whatever its bytes, the reader reads
// nothing past them and refuses what does not fit, and the queries over what it accepted index
// only the tables it holds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/manager/sound_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> bytes(data, data + size); // exact size: a stray read shows
    sound_manager sm;
    // The stamp the chunk carries passes, so that its tables are read.
    uint32_t stamp = 0;
    if (size >= 8) std::memcpy(&stamp, data + 4, 4);
    sm.set_level_stamp(stamp);
    if (!sm.load_level_occlusion(bytes.data(), uint32_t(size))) {
        if (sm.opening_count() || sm.route_count()) __builtin_trap();
        return 0;
    }
    const uint32_t n = sm.occlusion_sectors() < 8 ? sm.occlusion_sectors() : 8;
    const vec3f a{-3, 1, 0.5f}, b{3, 1.5f, -0.5f};
    sm.set_listener(a, {0, 0, 1}, {0, 1, 0});
    for (uint32_t i = 0; i < n; ++i) {
        sm.set_listener_sector(uint16_t(i));
        for (uint32_t j = 0; j < n + 1; ++j) {
            sm.occlusion_distance(uint16_t(i), uint16_t(j), a, b, 1000.0f, 0.0f, false);
            sm.route_cost(uint16_t(i), uint16_t(j), a, b, 1000.0f, 0.0f, false);
            virtual_source ways[occlusion_query::max_sources];
            uint32_t count = 0;
            sm.find_paths(ways, count, uint16_t(j), b, false);
            if (count > occlusion_query::max_sources) __builtin_trap();
        }
    }
    return 0;
}
