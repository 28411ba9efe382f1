// Writes the seed inputs of the signal message fuzz target: the messages a session sends for a
// script's signal (none, an origin script, relatives), each behind the generation it was made in.
#include <cstdint>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "fuzz/seed_file.h"
#include "game/session/net/net_entity_events.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    struct seed_case {
        const char* file;
        uint16_t owner, container;
        bool relatives;
        uint8_t generation;
    };
    const seed_case cases[] = {
        {"no_origin", 0xFFFF, 0, false, 0},
        {"own_script", 555, 0, false, 3},
        {"relatives", 556, 2, true, 7},
    };
    bool ok = true;
    for (const seed_case& c : cases) {
        uint8_t r[net_signal_rec::size];
        net_signal_rec::write(r, crc32("yard_bell", 9), c.owner, c.container, c.relatives, c.generation);
        std::vector<uint8_t> bytes{c.generation};
        bytes.insert(bytes.end(), r, r + sizeof r);
        ok = ok && seed_file::write(dir, c.file, bytes);
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"net_signal", {"corpus folder"}, &write_seeds});
