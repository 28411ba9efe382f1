// A saved game's sight: the vision points ("random", "_outer" and each published point), the
// visibility values ("_not_yet_visible_objects") and the current and blended parameter sets that
// follow them in the memory's state. Whatever the bytes (the first one chooses a keyed or a plain
// archive): the counts are bounded by the bytes left, the loaded ranges and field of view stay
// within their bounds, and what loaded saves and reads back alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/brain/memory_manager.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/brain_state_ops.h"

namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "vision_state: broken: %s\n", #rule);                                       \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// The sight's share of the memory's saved state, in the memory's order.
bool loaded(vision_sensor& s, archive_stream& ar) {
    return s.load_state(ar) && s.io_state(ar);
}

// What a pass divides by or takes the cosine of.
bool bounded(const vision_parameters& p) {
    return p.range >= 0.0f && p.range <= 1000.0f && p.bwd_range >= 0.0f && p.bwd_range <= 10.0f &&
           p.fov >= 0.17f && p.fov <= 3.125f && p.min_update <= 1000000u;
}

std::vector<uint8_t> saved(vision_sensor& s, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        s.save_state(*w);
        s.io_state(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    brain_state_fuzz::thinker t;
    vision_sensor& eyes = *t.brain.memory.vision();
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar) return 0;
    const bool ok = loaded(eyes, *ar);
    // Never more entries than the bytes could hold.
    check(eyes.points.published().size() <= size);
    check(eyes.not_yet_visible.size() <= size);
    if (!ok) return 0;
    check(bounded(eyes.parameters) && bounded(eyes.destination));
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = saved(eyes, flags);
    brain_state_fuzz::thinker back;
    vision_sensor& again = *back.brain.memory.vision();
    ref_ptr<archive_stream> r = archive_reader_create({}, once.data(), uint32_t(once.size()));
    check(r && loaded(again, *r));
    check(saved(again, flags) == once);
    return 0;
}
