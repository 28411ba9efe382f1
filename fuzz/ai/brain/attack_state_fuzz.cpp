// A brain's saved melee attack records after a byte choosing the archive form and one giving the
// kind's number of attacks (0 to 3). Whatever the bytes: the load keeps the kind's records, no
// more and no fewer, and records that load save and read back alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/scripts/npc_combat_params.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

namespace attack_state_fuzz {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "attack_state: broken: %s\n", #rule);                                       \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

std::vector<uint8_t> saved(ai_brain_unit& b, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        b.save_attack_states(*w, 5000);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace attack_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace attack_state_fuzz;
    if (size < 3) return 0;
    npc_combat_params kind;
    kind.melee_attacks.resize(data[1] & 3u);
    ai_brain_unit b;
    b.set_combat_params(&kind);
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 2, uint32_t(size - 2));
    if (!ar) return 0;
    ar->mute_failures();
    const bool ok = b.load_attack_states(*ar, 5000);
    check(b.attacks.size() == kind.melee_attacks.size());
    if (!ok) return 0;
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = saved(b, flags);
    ai_brain_unit back;
    back.set_combat_params(&kind);
    ref_ptr<archive_stream> in = archive_reader_create({}, once.data(), uint32_t(once.size()));
    check(in && back.load_attack_states(*in, 5000));
    check(saved(back, flags) == once);
    return 0;
}
