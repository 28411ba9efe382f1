// A saved game's look: the look manager's three item lists and its goals, modes and due times.
// Whatever the bytes (the first one chooses a keyed or a plain archive): the lists never hold
// more items than the bytes could, the chosen index names an item or none, and what loaded saves
// and reads back alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/brain_state_ops.h"

namespace look_state_fuzz {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "look_state: broken: %s\n", #rule);                                         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

std::vector<uint8_t> saved(ai_look_manager& l, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        l.io_state(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace look_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace look_state_fuzz;
    if (size < 2) return 0;
    brain_state_fuzz::thinker t;
    ai_look_manager& look = t.brain.look;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar) return 0;
    const bool ok = look.io_state(*ar);
    const uint32_t n = look.tactical.size() + look.random.size() + look.synthetic.size();
    check(n <= size);
    if (!ok) return 0;
    check(look.look_target_idx == -1 || uint32_t(look.look_target_idx) < n);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = saved(look, flags);
    brain_state_fuzz::thinker back;
    ref_ptr<archive_stream> r = archive_reader_create({}, once.data(), uint32_t(once.size()));
    check(r && back.brain.look.io_state(*r));
    check(saved(back.brain.look, flags) == once);
    return 0;
}
