// A human brain's configuration and saved state. Whatever the bytes (the first one chooses the part
// read, configuration or state, and a keyed or a plain archive): the configuration's ranges hold
// (timeouts at least 1 ms wide from 1 ms, fire bounds from 0.001), the state's counts and states lie
// in range, and what was read saves and reads back alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/human_brain_state_ops.h"

namespace human_brain_state_fuzz {
namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "human_brain_state: broken: %s\n", #rule);                                  \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

std::vector<uint8_t> saved(human_brain_unit& b, bool config, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        if (config)
            b.save_config(*w);
        else
            b.save_state(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

bool loaded(human_brain_unit& b, bool config, const uint8_t* data, size_t size) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, data, uint32_t(size));
    return ar && (config ? b.load_config(*ar) : b.load_state(*ar));
}

} // namespace
} // namespace human_brain_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace human_brain_state_fuzz;
    if (size < 2) return 0;
    const bool config = (data[0] & 2) != 0;
    fighter f;
    if (!loaded(f.brain, config, data + 1, size - 1)) return 0;
    const human_combat_config& c = f.brain.combat;
    check(c.timeout_min >= 1 && c.timeout_max > c.timeout_min);
    check(c.timeout_min_see >= 1 && c.timeout_max_see > c.timeout_min_see);
    check(c.fire_enemy_min >= 0.001f && c.fire_enemy_max >= c.fire_enemy_min + 0.001f);
    check(f.brain.find_set_lock_state != 1 && f.brain.find_set_lock_state <= 2);
    check(f.brain.wounded <= 6 && f.brain.step_based_motor >= 0);
    check(f.brain.cover_invalids.size() <= 65535);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = saved(f.brain, config, flags);
    fighter back;
    check(loaded(back.brain, config, once.data(), once.size()));
    check(saved(back.brain, config, flags) == once);
    return 0;
}
