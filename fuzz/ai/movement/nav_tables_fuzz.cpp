// A level's "nav_map.obstacles.pc" and "nav_map.connections.pc" come from the content: any bytes
// must fill a table only with the records the bytes hold (at most 65535) or leave it empty. The
// first byte picks the table. The seeds are the arena's tables as contentc navmesh writes them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ai/ground/ground_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    ground::graph g;
    if (data[0] & 1) {
        g.load_connections(bytes.data(), bytes.size(), true);
        if (g.connections().size() > 65535) __builtin_trap();
        if (!g.connections().empty() && g.connections().size() * 24 + 8 > bytes.size()) __builtin_trap();
    } else {
        g.load_obstacles(bytes.data(), bytes.size(), true);
        if (g.polygons().size() > 65535 || g.item_names().size() > 65535) __builtin_trap();
        if (!g.polygons().empty() && g.polygons().size() * 56 + 8 > bytes.size()) __builtin_trap();
        for (const obstacle_item_name& n : g.item_names())
            if (std::memchr(n.name, 0, sizeof n.name) == nullptr) __builtin_trap();
        g.obstacle_item_index("door_a");
    }
    return 0;
}
