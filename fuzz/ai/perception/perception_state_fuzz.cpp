// A saved game's perception: the memory's state (sight's points and values, its current and
// destination parameter sets, the mental state with its timers and counters, the enemy choice with
// its lock and record). Whatever the bytes (the first one chooses a keyed or a plain archive): a
// mental state is one of 0 to 50 in tens, sight's ranges and field of view stay in their bounds,
// and what loaded saves and reads back alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/brain_state_ops.h"

namespace perception_state_fuzz {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "perception_state: broken: %s\n", #rule);                                   \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

std::vector<uint8_t> saved(base_memory_manager& m, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        m.save_state(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace perception_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace perception_state_fuzz;
    if (size < 2) return 0;
    brain_state_fuzz::thinker t;
    base_memory_manager& m = t.brain.memory;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar) return 0;
    if (!m.load_state(*ar)) return 0;
    const uint8_t state = m.dangers()->mental_state;
    check(state <= 50 && state % 10 == 0);
    const vision_parameters& p = m.vision()->parameters;
    check(p.range >= 0.0f && p.range <= 1000.0f);
    check(p.bwd_range >= 0.0f && p.bwd_range <= 10.0f);
    check(p.fov >= 0.17453f && p.fov <= 3.12414f);
    check(p.min_update <= 1000000u);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = saved(m, flags);
    brain_state_fuzz::thinker back;
    ref_ptr<archive_stream> r = archive_reader_create({}, once.data(), uint32_t(once.size()));
    check(r && back.brain.memory.load_state(*r));
    check(saved(back.brain.memory, flags) == once);
    return 0;
}
