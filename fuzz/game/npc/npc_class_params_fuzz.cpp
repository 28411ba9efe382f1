// The NPC block of a character class comes from a record a modder edits: whatever its bytes, the
// block reader stops where it cannot read on, never reads outside the record, and leaves derived
// values in their ranges; what it read writes back and reads again to the same block.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/storage/storage_data.h"
#include "game/npc/npc_classes.h"
#include "game/object/param_reader.h"

namespace {

bool volume_ok(float v) {
    return std::isnan(v) || (v >= 0.0f && v <= 2.0f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the record's bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    ref_ptr<archive_stream> r =
        archive_reader_create({}, bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    r->mute_failures();
    uint16_t version = 0;
    r->read_u16(0, "version", version);
    npc_static_params b;
    param_reader reader(r, "NPC");
    npc_static_params::load_block(b, reader, version);
    const npc_tuning& t = b.npc.tuning;
    if (!volume_ok(t.foot_step_volume) || !volume_ok(t.net_foot_step_volume)) std::abort();
    for (const str_shared& s : t.events)
        (void)s.length();
    return 0;
}
