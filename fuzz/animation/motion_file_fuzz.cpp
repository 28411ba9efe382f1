// Motion files come from the content tree and from mods: any bytes must give no motion, or a motion
// whose every track every sampler reads inside the loaded block.
#include "animation/data/motion.h"
#include "core/memory/global_heap.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include "testing/debug_msg_hook.h"

namespace {
void quiet(const char*) {}

// Results are folded into a volatile sink, so the compiler cannot drop the reads as unused.
void sample_all(const motion& m) {
    // Besides ordinary times, these cover the exact end, a time before the start, one far past the
    // end, and NaN, which fails every ordered comparison.
    const float times[] = {0.0f, 0.01f, 0.5f, m.length(),
                           3.0f, -1.0f, 1e9f, std::numeric_limits<float>::quiet_NaN()};
    volatile float sink = 0.0f;
    for (uint32_t i = 0; i < m.entry_count(); ++i) {
        const motion_track* t = m.entry_track(i);
        for (float time : times) {
            const quatf q = sample_rotation_track(t, time, {0, 0, 0, 1});
            const quatf s = sample_rotation_track_scalar(t, time, {0, 0, 0, 1});
            const vec4f v = sample_vector_track(t, time, {0, 0, 0, 0});
            uint16_t values[16];
            const uint32_t n = sample_value_track(t, time, values, 16);
            // values starts uninitialised, so its first element is read only when n is not zero.
            sink = sink + q.x + s.y + v.z + float(n ? values[0] : 0);
            track_keys k;
            if (t->fetch_vector_keys(t->find_key(time), k)) sink = sink + k.v[3].x;
            if (t->fetch_rotation_keys(t->find_key(time), k)) sink = sink + k.v[0].w;
        }
        sink = sink + float(t->size());
    }
    // b runs to 129 whatever the motion holds, and a null track is skipped. The second argument
    // cycles through 0, 1 and 2, so bone 3 is asked with 0 and bone 4 with 1.
    for (uint32_t b = 0; b < 130; ++b)
        if (const motion_track* t = m.bone_track(b, b % 3)) sink = sink + float(t->kind());
    // The group count comes from the loaded motion, so the cap of 64 bounds the work for one
    // input.
    for (uint32_t g = 0; g < m.locator_group_count() && g < 64; ++g)
        if (const motion_track* t = m.locator_track(g, 3)) sink = sink + float(t->key_count());
    quatf q;
    vec4f p;
    motion_root_at(m, 0.25f, q, p);
    for (const motion_locator_name& l : m.locator_names) {
        bool enabled = true;
        sink = sink + float(m.find_locator(l.name, enabled));
    }
    for (const motion_event& e : m.events)
        sink = sink + e.time + float(e.name.length());
    for (const attachment_ik_rule& r : m.ik_rules)
        sink = sink + r.value_d + float(r.locator.length());
    (void)sink;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (debug_msg_set_hook(&quiet), true);
    (void)once;
    if (size > (1u << 20)) return 0;
    motion* m = motion::load(data, uint32_t(size), "fuzz.m2");
    if (m) sample_all(*m);
    // Also reached with a null m, when the load refused the input.
    motion::release(m);
    return 0;
}
