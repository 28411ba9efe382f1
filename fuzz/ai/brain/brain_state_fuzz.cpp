// A saved game's brain: its flags, actions, states, squad, memory (the sight, the danger and the
// enemy choices' states) and its clock. Whatever the bytes (the first one chooses a keyed or a
// plain archive): a brain loads calm and due to think, and what it read saves and reads back alike
// once loaded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/brain_state_ops.h"

namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "brain_state: broken: %s\n", #rule);                                        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

std::vector<uint8_t> saved(ai_brain_unit& b, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        b.save_state(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

bool loaded(ai_brain_unit& b, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return ar && b.load_state(*ar);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    brain_state_fuzz::thinker t;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar || !t.brain.load_state(*ar)) return 0;
    check(t.brain.mental_state == base_brain_unit::mental_free);
    check(t.brain.heavy_update_time == 0);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = saved(t.brain, flags);
    brain_state_fuzz::thinker back;
    check(loaded(back.brain, once));
    check(saved(back.brain, flags) == once);
    return 0;
}
