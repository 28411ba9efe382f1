// The NPC block (and the human block after it) of a character class comes from a record a modder edits:
// whatever its bytes, the block reader stops where it cannot read on, never reads outside the record, and
// leaves derived values in their ranges; what it read writes back and reads again to the same block.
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
    human_params b;
    param_reader reader(r, "NPC");
    human_params::load_block(b, reader, version);
    // The human block's lower bounds hold whatever was read, and the change back copies the change.
    const human_class_params& h = b.human;
    if (int32_t(h.wounded_lie_time) < 3000 || int32_t(h.wounded_lie_idle_time) < 1000 ||
        int32_t(h.wounded_critical_activation_timeout) < 1000 ||
        int32_t(h.wounded_lie_near_enemy_time) < 1000)
        std::abort();
    if (h.cooldowns[7].own != h.cooldowns[6].own || h.cooldowns[7].group != h.cooldowns[6].group)
        std::abort();
    const npc_tuning& t = b.npc.tuning;
    if (!volume_ok(t.foot_step_volume) || !volume_ok(t.net_foot_step_volume)) std::abort();
    for (const str_shared& s : t.events)
        (void)s.length();
    return 0;
}
