// Writes the seed inputs of the occlusion chunk fuzz target: the content compiler's chunk for two
// rooms joined by a named doorway, and for three rooms in a row (routes through two portals).
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/render/level_file.h"

namespace {

content::render_geometry_portal doorway(uint16_t a, uint16_t b, float x, const char* name) {
    content::render_geometry_portal p;
    p.front = a;
    p.back = b;
    p.positions = {x, 0, -1, x, 0, 1, x, 3, 1, x, 3, -1};
    p.name = name;
    return p;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    const std::vector<uint8_t> two = content::sound_occlusion_chunk(7, 2, {doorway(0, 1, 0, "yard_door")});
    const std::vector<uint8_t> three =
        content::sound_occlusion_chunk(9, 3, {doorway(0, 1, 0, "west"), doorway(1, 2, 10, "")});
    return seed_file::write(dir, "doorway", two) && seed_file::write(dir, "three_rooms", three);
}

} // namespace

static const seed_file::registration registered_seeds({"sound_occlusion", {"corpus folder"}, &write_seeds});
