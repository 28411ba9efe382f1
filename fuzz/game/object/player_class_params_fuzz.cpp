// The player's class record is content a modder edits: whatever its bytes, the player's loader
// stops at the first value it cannot take, never reads outside the record, and leaves a block
// whose lists and rules can be used (health bands sorted, at least one set of rules).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/object/param_reader.h"
#include "game/player/player_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the record's bytes is caught.
    std::vector<uint8_t> record(data, data + size);
    ref_ptr<archive_stream> r =
        archive_reader_create({}, record.empty() ? nullptr : record.data(), uint32_t(record.size()));
    if (!r) return 0;
    uint16_t version = 0;
    r->read_u16(0, "version", version);
    player_class_params block;
    {
        param_reader reader(r, "PLAYER");
        cplayer::load_class_params(block, reader, version);
    }
    if (block.balance_for(5) == nullptr) std::abort();
    for (uint32_t i = 1; i < block.health_sets.size(); ++i)
        if (block.health_sets[i - 1].threshold < block.health_sets[i].threshold) std::abort();
    (void)block.find_health_set(0.5f);
    return 0;
}
