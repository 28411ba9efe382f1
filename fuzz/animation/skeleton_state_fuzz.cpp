// A model's controller state comes from the user's saves: any bytes must load or be refused,
// never read outside the input, and never leave a record no update could advance.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz/skeleton_state_ops.h"

namespace {
void quiet(const char*) {}
struct events_sink : motion_event_receiver {
    uint32_t count = 0;
    void on_motion_event(uint32_t, uint32_t) override { ++count; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size < 1 || size > (1u << 16)) return 0;
    static ref_ptr<skeleton> skel = skeleton_state_fuzz::make_skeleton();
    static const bool maker = (set_root_value_maker(&skeleton_state_fuzz::make_plain_value), true);
    (void)maker;
    std::vector<uint8_t> in(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()));
    if (!ar) return 0;
    ar->mute_failures();
    skeleton_instance inst(skel.get());
    simple_skeleton* sk = inst.create_simple_skeleton();
    if (!sk) return 0;
    const bool ok = sk->load_state(*ar, 100000, false);
    if (!ok && sk->playing_count() != 0) __builtin_trap();
    if (sk->playing_count() > simple_skeleton::max_playing) __builtin_trap();
    for (uint32_t i = 0; i < sk->playing_count(); ++i) {
        const playing_motion* r = sk->playing_at(i);
        if (!skel->get_motion(r->m_id) || r->state < 1 || r->state > 3 || !std::isfinite(r->time_current))
            __builtin_trap();
        if (r->p_id != 0xFFFF && !skel->bone_part_at(r->p_id)) __builtin_trap();
    }
    // A move record that came back is whole: a phase and marks inside the cycle.
    if (const move_ideal* d = sk->move_record()) {
        if (!ok) __builtin_trap();
        if (!(d->progress >= 0.0f && d->progress <= 1.0f && d->jump_from >= 0.0f && d->jump_from <= 1.0f &&
              d->jump_to >= 0.0f && d->jump_to <= 1.0f))
            __builtin_trap();
    }
    // What loaded must run: a second of updates with their events and poses, and the root queries.
    events_sink sink;
    sk->set_event_listener(&sink);
    quatf q;
    vec3f t;
    uint32_t flags;
    for (uint32_t now = 100000; now <= 101000; now += 250) {
        sk->update_tracks(now);
        sk->update_pose();
    }
    for (uint16_t b = 0; b < skel->bone_count(); ++b)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (!std::isfinite(inst.bone_matrix(b).m[r][c])) __builtin_trap();
    sk->root_delta(q, t, flags);
    sk->root_transform(q, t);
    // The root mover steps on from the loaded record and values.
    vec4f t4;
    sk->update_root_mover(q, t4);
    if (!std::isfinite(q.x + q.y + q.z + q.w) || !std::isfinite(t4.x + t4.y + t4.z)) __builtin_trap();
    if (const move_ideal* d = sk->move_record())
        if (!(d->progress >= 0.0f && d->progress <= 1.0f)) __builtin_trap();
    return 0;
}
