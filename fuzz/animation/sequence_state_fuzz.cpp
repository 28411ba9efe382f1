// The sequences' saved channels come from the user's saves: any bytes must load or be refused,
// never read outside the input, never keep a channel of a sequence the set lacks or a corner the
// player does not play, and what loaded must run.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

#include <cstdint>
#include <vector>

#include "animation/playback/param_values.h"
#include "fuzz/sequence_state_ops.h"
#include "testing/anim_test_clock.h"

namespace {
void quiet(const char*) {}
uint32_t g_now = 100000;
uint32_t clock_now() {
    return g_now;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), test_support::set_anim_clock(&clock_now), true);
    (void)once;
    if (size < 1 || size > (1u << 16)) return 0;
    static ref_ptr<skeleton> skel = sequence_state_fuzz::make_skeleton();
    static ref_ptr<sequence_set> set = sequence_state_fuzz::make_set(*skel);
    std::vector<uint8_t> in(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()));
    if (!ar) return 0;
    ar->mute_failures();
    g_now = 100000;
    skeleton_instance inst(skel.get());
    simple_skeleton* sk = inst.create_simple_skeleton();
    if (!sk) return 0;
    skeleton_sequence seq(sk, set.get());
    seq.load_state(*ar);
    auto check = [&] {
        for (uint32_t i = 0; i < seq.record_count(); ++i) {
            const seq_blend* b = seq.record_at(i);
            if (b->state == seq_free) continue;
            if (b->state > seq_fading_out || b->seq_idx >= set->sequences.size()) __builtin_trap();
            for (const motion_slot& s : b->slots) {
                if (!s.motion) continue;
                bool live = false;
                for (uint32_t m = 0; m < sk->playing_count(); ++m)
                    live = live || sk->playing_at(m) == s.motion;
                if (!live || s.motion->channel != s.channel) __builtin_trap();
            }
        }
    };
    check();
    param_values values;
    values.resize(1);
    values[0].set_fp32(0.75f);
    for (uint32_t step = 0; step < 8; ++step) {
        g_now += 125;
        seq.update(values);
        check();
    }
    seq.stop_all();
    return 0;
}
