// An NPC kind's combat block. Whatever the bytes (the first one chooses a keyed or a plain archive):
// a block holds no more records than the archive could carry, one that loads saves and reads back
// with its records, and the hit-reaction choice over it answers one of its own presets or none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/scripts/npc_combat_params.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "npc_combat_params: broken: %s\n", #rule);                                  \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

std::vector<uint8_t> saved(npc_combat_params& p, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        p.save(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar) return 0;
    ar->mute_failures();
    npc_combat_params p;
    const bool loaded = p.load(*ar);
    check(p.melee_attacks.size() <= 65535u && p.delta_presets.size() <= 65535u);
    // Each record takes at least a byte of the archive.
    check(p.melee_attacks.size() + p.delta_presets.size() <= size);
    uint32_t seed = size;
    for (float angle : {-3.0f, 0.0f, 1.0f})
        for (bool critical : {false, true})
            if (const delta_preset* d = p.pick_delta_preset(0, angle, 0, critical, seed)) {
                check(d >= p.delta_presets.begin() && d < p.delta_presets.end());
                check(d->preset == 0 && d->is_critical == critical);
            }
    if (!loaded) return 0;
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = saved(p, flags);
    ref_ptr<archive_stream> in = archive_reader_create({}, once.data(), uint32_t(once.size()));
    npc_combat_params back;
    check(in && back.load(*in));
    check(back.melee_attacks.size() == p.melee_attacks.size());
    check(back.delta_presets.size() == p.delta_presets.size());
    return 0;
}
