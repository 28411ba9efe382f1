// One frame of 1000 voices too quiet for a channel: ours asks each voice's path only when its
// recheck time is due, the baseline asks every voice's path every frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/strings/str_shared.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_voice.h"

namespace {

constexpr uint32_t voice_count = 1000;

class bench_clock final : public sound_clock {
  public:
    uint64_t us = 1000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

void run(benchmark::State& state, bool every_frame) {
    bench_clock clock;
    sound_manager sm(&clock);
    sm.create_channels(8);
    sound_entry_plain* p = sm.item_pool().create();
    p->set_name(str_shared("far"));
    p->facts.bits = (1u << 29) | 4410000;
    p->facts.rms_begin = 60000;
    sm.add_item(p);
    p->release();
    std::vector<sound_ref> refs(voice_count);
    const str_shared name("far");
    for (uint32_t i = 0; i < voice_count; ++i) {
        sm.find_sound(&refs[i], &name);
        sound_params params;
        params.flags = sound_params::flag_position;
        params.position = {20.0f + float(i % 50), 0.0f, float(i / 50) * 3.0f};
        params.volume = 1e-6f;
        sm.play(refs[i], params);
    }
    sm.service_requests();
    sm.update_voices(0.016f);
    for (auto _ : state) {
        clock.us += 16000;
        if (every_frame)
            for (const ref_ptr<sound_voice>& v : sm.voices())
                v->next_check_ms = 0;
        sm.update_voices(0.016f);
    }
    for (sound_ref& r : refs)
        r.stop();
    sm.shutdown();
    state.SetItemsProcessed(int64_t(state.iterations()) * voice_count);
}

void voice_update_ours(benchmark::State& state) {
    run(state, false);
}

void voice_update_baseline(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(voice_update_ours);
BENCHMARK(voice_update_baseline);

} // namespace
