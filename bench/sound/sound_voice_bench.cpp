// One frame of 1000 voices too quiet for a channel, in the room next to the listener's: ours asks
// each voice's path through the doorway only when its recheck time is due, the baseline asks every
// voice's path every frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/strings/str_shared.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_voice.h"

namespace {

// Builds a small two-room level as bytes in memory, loads it into a sound manager and starts all
// the voices in the room where the listener isn't. Each pass then moves a hand-driven clock on by
// one frame and updates the voices. The two cases share run() and differ only in whether every
// voice is made due for its recheck first. Starting and stopping the voices stays outside the
// timed loop.
constexpr uint32_t voice_count = 1000;

// Appends the bytes in the machine's own order and without padding, so each value starts right
// where the last one ended.
void put(std::vector<uint8_t>& b, const void* v, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(v);
    for (size_t i = 0; i < n; ++i)
        b.push_back(p[i]);
}
void u32(std::vector<uint8_t>& b, uint32_t v) {
    put(b, &v, 4);
}
void f32(std::vector<uint8_t>& b, float v) {
    put(b, &v, 4);
}
void u16(std::vector<uint8_t>& b, uint16_t v) {
    put(b, &v, 2);
}

// Two rooms (0 west of x = 0, 1 east) joined by a 2 x 2 m doorway, one route each way.
std::vector<uint8_t> two_rooms(uint32_t stamp) {
    std::vector<uint8_t> b;
    u32(b, 5);
    u32(b, stamp);
    u32(b, 2);
    // The shift binds tighter than the or, so the four words are 0, 0x10000, 0x10001 and 0.
    for (uint32_t v : {0u, 0u | 1u << 16, 1u | 1u << 16, 0u})
        u32(b, v);
    u32(b, 1);
    // Five bytes, as the terminating zero is written too. The next word therefore starts at byte
    // 37, not on a multiple of four.
    put(b, "door", 5);
    u32(b, 0);
    u16(b, 4);
    // The doorway's four corners as x, y, z, all in the plane x = 0: z from -1 to 1, y from 0 to
    // 2.
    for (float v : {0.f, 0.f, -1.f, 0.f, 0.f, 1.f, 0.f, 2.f, 1.f, 0.f, 2.f, -1.f})
        f32(b, v);
    for (float v : {0.f, 0.f, 1.f, 0.f, 0.f, 1.4142f, 0.f, 1.f, 1.4142f, 0.f, 0.f, 0.f})
        f32(b, v);
    u32(b, 2);
    for (uint16_t r = 0; r < 2; ++r) {
        f32(b, 0);
        f32(b, 0);
        u16(b, r);
        u16(b, 1);
    }
    u32(b, 2);
    u16(b, 0);
    u16(b, 0);
    return b;
}

// Time stands still unless run() moves it, so which rechecks fall due doesn't depend on the
// machine's speed.
class bench_clock final : public sound_clock {
  public:
    uint64_t us = 1000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

void run(benchmark::State& state, bool every_frame) {
    // Declared before the manager that holds its address, so it is destroyed after it.
    bench_clock clock;
    sound_manager sm(&clock);
    sm.create_channels(8);
    // The same stamp that the chunk below carries, set before the chunk is loaded.
    sm.set_level_stamp(1);
    const std::vector<uint8_t> chunk = two_rooms(1);
    sm.load_level_occlusion(chunk.data(), uint32_t(chunk.size()));
    sm.set_listener({-5.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    sm.set_listener_sector(0);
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
        params.flags = sound_params::flag_position | sound_params::flag_sector;
        params.sector = 1;
        // Rows of 50 voices, 3 m apart, all at x >= 20 and so east of the doorway. Voice 123 is at
        // x = 43, z = 6, since 123 / 50 is cut to 2.
        params.position = {20.0f + float(i % 50), 0.0f, float(i / 50) * 3.0f};
        params.volume = 1e-6f;
        sm.play(refs[i], params);
    }
    // Starts the requested voices and runs one update before timing, so the loop doesn't measure
    // their first frame.
    sm.service_requests();
    sm.update_voices(0.016f);
    for (auto _ : state) {
        // 16000 microseconds match the 0.016 s passed to update_voices; the two have to change
        // together.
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
