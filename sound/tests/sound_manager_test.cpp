/*
 * Drives the sound manager over a fake audio layer and a clock set by hand, so that device loss,
 * retries and stalls happen at exact times. Starting the device sizes the buffers, a render pass
 * mixes the playing channels into a ring of them, and the output takes them from the other end;
 * the listener's update runs the device watchdog and the sector and sight questions. Some tests
 * call the passes themselves, while those that call init share the manager with its own render
 * thread and must lock or wait. Others take a channel, a mix buffer or the base manager alone, run
 * updates as pool tasks, or write through SDL's disk driver to a file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

#include "animation/resources/anim_resource_manager.h"
#include "core/console/console.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "platform/os/tests/os_test_support.h"
#include "core/refs/weak_link.h"
#include "sound/tests/placed_voice.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_sector_query.h"
#include "sound/manager/xaudio_sound_manager.h"
#include "sound/mixer/mix_buffer.h"
#include "sound/mixer/mixer_channel.h"
#include "sound/tests/sound_test_doubles.h"
#include "testing/log_recorder.h"
#include "testing/sound_library_fixture.h"
#include "testing/temp_folder.h"

using namespace sound_test;

namespace {

// Real and game time are the same number here, and it stands still until a test moves it.
class manual_clock final : public sound_clock {
  public:
    // Atomic because ticker threads add to it while the manager reads it from other threads.
    std::atomic<uint64_t> us{0};
    uint64_t real_us() override { return us.load(); }
    uint64_t game_us() override { return us.load(); }
    void set_ms(uint64_t ms) { us.store(ms * 1000); }
};

// An endless source: it gives as many frames as it is asked for, so a channel never runs dry.
// Channels hold a bare pointer to it, so it has to outlive its use there.
class constant_source final : public mixer_block_source {
  public:
    explicit constant_source(float v, uint32_t ch = 1, uint16_t level = 0) : value(v), ch(ch), level(level) {}
    uint32_t read(float* out, uint32_t frames) override {
        // Samples are interleaved, so a block holds frames x ch of them, all the same value.
        for (uint32_t i = 0; i < frames * ch; ++i)
            out[i] = value;
        return frames;
    }
    uint32_t channels() const override { return ch; }
    uint16_t stored_level() const override { return level; }
    float value;
    uint32_t ch;
    uint16_t level;
};

// Puts a source on a channel directly, without a voice or a sound entry, so that a test knows
// exactly what is mixed.
void play(sound_manager& m, uint32_t index, mixer_block_source* src, bool positional, float left = 1.0f,
          float right = 1.0f) {
    // The render thread may be mixing at this moment. The lock keeps it from seeing a channel with
    // its state set but its source or gains still old.
    lock_guard<named_lock> g(m.update_lock());
    mixer_channel* c = m.channel(index);
    c->source = src;
    c->positional = positional;
    c->out_gains[0] = left;
    c->out_gains[1] = right;
    // State 3 is playing. A channel in state 0 is idle and adds nothing to the mix.
    c->state = 3;
}

// Attempts of the device to start: each asks the layer for its device list once.
int start_attempts(const fake_audio_layer& layer) {
    const auto calls = layer.calls();
    return int(std::count(calls.begin(), calls.end(), std::string("device_count")));
}

struct headroom_scope {
    explicit headroom_scope(float v) { console::instance()->execute("s_master_headroom %g", double(v)); }
    ~headroom_scope() { console::instance()->execute("s_master_headroom 0.9"); }
};

const vec3f origin{0, 0, 0}, ahead{0, 0, 1}, upward{0, 1, 0};

// The manager sits in an optional so that a test can change the device list before it is built. It
// is declared last and therefore destroyed first, while the layer and the clock it points to still
// exist.
class manager_fixture : public ::testing::Test {
  protected:
    manager_fixture() { layer.devices = {{"Speakers", 2, 48000, true}}; }
    void make() { manager.emplace(&layer, &clock); }
    void init(uint32_t channels = 4) {
        make();
        // The fields after the channel count are the two cache sizes in MB and the minimum volume;
        // the first test below reads them back by name.
        manager->init({channels, 64, 64, 0.001f});
    }
    // One game frame with the listener standing still at the origin, which leaves the watchdog's
    // clock as the only thing that changes.
    void frame() { manager->update_listener(origin, ahead, upward); }

    fake_audio_layer layer;
    manual_clock clock;
    std::optional<xaudio_sound_manager> manager;
};

// ---- init ---------------------------------------------------------------------------------------

struct channel_count_case {
    uint32_t asked;
    // Never more than 64, whatever was asked.
    uint32_t made;
};

class init_channels : public manager_fixture, public ::testing::WithParamInterface<channel_count_case> {};

TEST_P(init_channels, makesTheChannelsWithTheirIndicesAndStartsRenderThreadAndDevice) {
    init(GetParam().asked);
    EXPECT_TRUE(manager->is_running());
    ASSERT_EQ(manager->channel_count(), GetParam().made);
    for (uint32_t i = 0; i < GetParam().made; ++i)
        EXPECT_EQ(manager->channel(i)->index, i);
    // One past the last channel gives null; with 0 channels asked that is already index 0.
    EXPECT_EQ(manager->channel(GetParam().made), nullptr);
    EXPECT_TRUE(manager->render_thread_started());
    // Counts the threads of that name in the process. A new thread may need a moment to take its
    // name, hence the wait.
    EXPECT_TRUE(wait_until([] { return threads_named("Audio Render") == 1; }));
    EXPECT_TRUE(manager->device_started());
    EXPECT_FALSE(manager->device_lost());
    EXPECT_TRUE(layer.source);
    const sound_init_config& c = *manager->config();
    // The configuration keeps the number asked for, not the number made: 1000 stays 1000 here
    // although 64 channels exist.
    EXPECT_EQ(c.channels, GetParam().asked);
    EXPECT_EQ(c.l1_cache_mb, 64u);
    EXPECT_EQ(c.l2_cache_mb, 64u);
    EXPECT_FLOAT_EQ(c.min_volume, 0.001f);
    manager->shutdown();
}

// 64 and 65 stand on the two sides of the limit; 0 has to work too, with the thread and the device
// started for no channels at all.
INSTANTIATE_TEST_SUITE_P(counts, init_channels,
                         ::testing::Values(channel_count_case{0, 0}, channel_count_case{1, 1},
                                           channel_count_case{64, 64}, channel_count_case{65, 64},
                                           channel_count_case{1000, 64}));

TEST_F(manager_fixture, withoutADeviceRunsLostWithoutBuffersAndRetriesEverySecond) {
    layer.devices.clear();
    init();
    EXPECT_TRUE(manager->is_running());
    EXPECT_TRUE(manager->device_lost());
    EXPECT_FALSE(manager->device_started());
    EXPECT_FALSE(manager->mixing_enabled());
    EXPECT_EQ(manager->output_buffer(0), nullptr);
    EXPECT_EQ(manager->silence(), nullptr);
    // The attempt made by init itself; the counts in the table below include it.
    EXPECT_EQ(start_attempts(layer), 1);

    // The first frame tries at once, then once a second.
    const struct {
        uint64_t ms;
        // More than a second must pass since the last attempt. After the try at 0 ms, 1000 is too
        // early and 1001 is not; that try moves the next one past 2001, so 2002 is the fourth.
        int attempts;
    } frames[] = {{0, 2}, {500, 2}, {1000, 2}, {1001, 3}, {1500, 3}, {2002, 4}};
    for (const auto& f : frames) {
        clock.set_ms(f.ms);
        frame();
        EXPECT_EQ(start_attempts(layer), f.attempts) << "at " << f.ms << " ms";
    }
    // Real time, not the manual clock: the render thread gets a chance to mix, so that the zeros
    // below mean something.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(layer.submission_count(), 0u) << "nothing is mixed or submitted without a device";
    EXPECT_EQ(manager->passes(), 0u);

    // A device appears: the next try succeeds.
    layer.devices = {{"Speakers", 2, 48000, true}};
    // The last try was at 2002 ms, so 2500 is still inside its second and 3003 is the first moment
    // past it. A device that appears does not shorten the wait.
    clock.set_ms(2500);
    frame();
    EXPECT_FALSE(manager->device_started());
    clock.set_ms(3003);
    frame();
    EXPECT_TRUE(manager->device_started());
    EXPECT_FALSE(manager->device_lost());
    EXPECT_NE(manager->output_buffer(0), nullptr);
    EXPECT_TRUE(wait_until([&] { return layer.submission_count() >= 3; }));
    manager->shutdown();
}

// ---- device start and stop ----------------------------------------------------------------------

class device_start : public manager_fixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(device_start, sizesTheBuffersForTheOutputAndStopFreesThem) {
    const uint32_t ch = GetParam();
    layer.devices = {{"Out", ch, 44100, true}};
    make();
    // Channels come before the device, because its start gives each existing channel its block
    // size, checked below.
    ASSERT_TRUE(manager->create_channels(3));
    ASSERT_TRUE(manager->device_start());
    // 2048 frames at 44100 Hz last 46439.9 us, cut to whole microseconds. The same figure holds
    // for the 48000 Hz devices used elsewhere in these tests.
    EXPECT_EQ(manager->buffer_us(), 46439u);
    // Two bytes a sample: a 6-channel output needs 6 x 2048 x 2 = 24576 bytes for each buffer.
    EXPECT_EQ(manager->output_buffer_bytes(), ch * 2048 * 2);
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_NE(manager->output_buffer(i), nullptr);
        // Aligned to 16 bytes, the width of an SSE register.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(manager->output_buffer(i)) % 16, 0u);
    }
    ASSERT_NE(manager->silence(), nullptr);
    const std::vector<char> zeros(ch * 4096, 0);
    EXPECT_EQ(std::memcmp(manager->silence(), zeros.data(), zeros.size()), 0);
    EXPECT_EQ(manager->dry_mix().frames, 2048u);
    EXPECT_EQ(manager->final_mix().frames, 2048u);
    EXPECT_EQ(manager->resample_mix().frames, 2048u);
    // The three stereo mixes are a quarter as long as the others, 512 frames against 2048.
    for (uint32_t s = 0; s < 3; ++s)
        EXPECT_EQ(manager->stereo_mix(s).frames, 512u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(manager->channel(i)->block_frames(), 2048u);
    EXPECT_TRUE(manager->mixing_enabled());
    EXPECT_TRUE(manager->device_started());
    EXPECT_FALSE(manager->device_lost());

    // Leaves one playing channel and one queued buffer, so that the stop has something to clear on
    // both sides.
    constant_source src(0.5f);
    play(*manager, 1, &src, false);
    manager->render_pass(0);
    EXPECT_EQ(manager->ring_count(), 1u);

    manager->device_stop();
    EXPECT_FALSE(manager->mixing_enabled());
    EXPECT_FALSE(manager->device_started());
    // A stop on request also counts as lost; the fields alone do not tell it from a device that
    // went away.
    EXPECT_TRUE(manager->device_lost());
    EXPECT_EQ(manager->ring_count(), 0u);
    EXPECT_EQ(manager->output_buffer(0), nullptr);
    EXPECT_EQ(manager->silence(), nullptr);
    EXPECT_EQ(manager->final_mix().data, nullptr);
    // The stop releases the channels as well. Whoever restarts the device has to put the sources
    // back, as the restart test below does.
    EXPECT_EQ(manager->channel(1)->state.load(), 0u);
    EXPECT_EQ(manager->channel(1)->source, nullptr);
    EXPECT_FALSE(layer.source);
    EXPECT_EQ(manager->next_output_buffer(), nullptr) << "no buffer survives a stop";
}

// Mono, stereo and two surround layouts, since the buffer size follows the channel count.
INSTANTIATE_TEST_SUITE_P(channels, device_start, ::testing::Values(1u, 2u, 6u, 8u));

// A mono output reports 2 channels while lost: the mix never writes past its buffers.
TEST_F(manager_fixture, aLostMonoOutputIsMixedIntoItsOwnBufferSize) {
    layer.devices = {{"Mono", 1, 44100, true}};
    make();
    ASSERT_TRUE(manager->create_channels(1));
    ASSERT_TRUE(manager->device_start());
    constant_source src(0.5f);
    play(*manager, 0, &src, false);
    layer.listener->on_critical_error(plat::audio::error_device_lost);
    // The buffers were sized for one channel, 4096 bytes, while the device now reports two, which
    // would need 8192. The mix has to go by the size it allocated.
    ASSERT_EQ(manager->device().channels(), 2u);
    manager->render_pass(0);
    const int16_t* b = static_cast<const int16_t*>(manager->next_output_buffer());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 14007);
    // The last sample of the mono buffer: the whole of it is filled.
    EXPECT_EQ(b[2047], 14007);
    // A write past the buffer would leave its mark in the heap's own records, which this walk
    // checks.
    EXPECT_TRUE(global_heap::instance()->check_integrity());
}

// ---- ring ---------------------------------------------------------------------------------------

TEST_F(manager_fixture, theRingHoldsThreeAheadInMixOrderAndHandsOutSilenceWhenEmpty) {
    make();
    ASSERT_TRUE(manager->device_start());
    EXPECT_EQ(manager->next_output_buffer(), manager->silence());
    // Two more passes than fit. The clock value does not move, so no stall is seen: passes four
    // and five find the ring full and only raise the pass count.
    for (int i = 0; i < 5; ++i)
        manager->render_pass(1000);
    EXPECT_EQ(manager->ring_count(), 3u);
    EXPECT_EQ(manager->passes(), 5u);
    // Three are queued out of four buffers, so the one last handed out is not mixed over while the
    // output still reads it.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(manager->next_output_buffer(), manager->output_buffer(i));
    EXPECT_EQ(manager->ring_count(), 0u);
    EXPECT_EQ(manager->next_output_buffer(), manager->silence());
    // The ring wraps through all four buffers.
    manager->render_pass(2000);
    // The fourth pass that mixed anything takes buffer 3, and the one after it starts again at 0.
    // Taking from the empty ring just before handed out silence and moved nothing on.
    EXPECT_EQ(manager->next_output_buffer(), manager->output_buffer(3));
    manager->render_pass(2000);
    EXPECT_EQ(manager->next_output_buffer(), manager->output_buffer(0));
}

// A stop in the middle of the ring forgets all of it: after a restart the first buffer handed out
// is the first one mixed since, never a pointer into the buffers the stop freed.
TEST_F(manager_fixture, aRestartHandsOutOnlyBuffersMixedSinceIt) {
    make();
    ASSERT_TRUE(manager->create_channels(1));
    constant_source src(0.5f);
    ASSERT_TRUE(manager->device_start());
    manager->render_pass(0);
    manager->render_pass(0);
    manager->next_output_buffer(); // the ring's read and write sides now stand at 1 and 2
    manager->device_stop();
    ASSERT_TRUE(manager->device_start());
    // The stop took the source off the channel, so it is bound again for the pass after the
    // restart.
    play(*manager, 0, &src, false);
    manager->render_pass(0);
    const int16_t* b = static_cast<const int16_t*>(manager->next_output_buffer());
    // Had the stop kept the ring's positions, this would be buffer 1 or later. The level below
    // tells the new mix from an old one, as nothing played before the stop.
    ASSERT_EQ(b, manager->output_buffer(0));
    EXPECT_EQ(b[0], 14007);
    EXPECT_EQ(manager->next_output_buffer(), manager->silence());
}

// With nobody taking buffers for more than three buffer durations, one buffer is dropped per pass
// and the next pass mixes a fresh one.
TEST_F(manager_fixture, aStalledConsumerDropsTheOldestBufferOncePerStall) {
    make();
    ASSERT_TRUE(manager->device_start());
    const uint64_t t0 = 5000000;
    for (int i = 0; i < 3; ++i)
        manager->render_pass(t0);
    // 139317 us, three times the length of one buffer.
    const uint64_t stall = 3 * 46439;
    // The wait runs from the last buffer mixed. The third row mixes at t0 + stall + 1, so the last
    // row, at t0 + 2 x stall + 2, is again one microsecond past the limit. The ring goes 0 1 2,
    // then 1 2, then 1 2 3, then 2 3.
    const struct {
        uint64_t at;
        uint32_t drops;
        uint32_t queued;
    } passes[] = {
        {t0 + stall, 0, 3},         // exactly three durations: kept
        {t0 + stall + 1, 1, 2},     // past them: the oldest goes
        {t0 + stall + 1, 1, 3},     // and the next pass mixes again
        {t0 + stall + 2, 1, 3},     // the fresh mix restarted the wait
        {t0 + 2 * stall + 2, 2, 2}, // another stall, another drop
    };
    for (const auto& p : passes) {
        // A pass returns how many buffers are queued when it ends. A pass that drops does not mix
        // in the same call, which is why it reports 2.
        EXPECT_EQ(manager->render_pass(p.at), p.queued) << p.at - t0;
        EXPECT_EQ(manager->drops(), p.drops) << p.at - t0;
    }
    // Buffer 0 was dropped first, then buffer 1: the consumer resumes at buffer 2.
    EXPECT_EQ(manager->next_output_buffer(), manager->output_buffer(2));
}

// ---- watchdog -----------------------------------------------------------------------------------

TEST_F(manager_fixture, theWatchdogStopsALostDeviceAtItsNextCheckAndRestartsItNextFrame) {
    init();
    ASSERT_TRUE(manager->device_started());
    ASSERT_NE(layer.listener, nullptr);
    // Only marks the device as lost. Nothing is stopped inside this callback; that is left to the
    // listener's update.
    layer.listener->on_critical_error(plat::audio::error_device_lost);

    clock.set_ms(900);
    frame();
    EXPECT_TRUE(manager->device_started()) << "no check within the first second";
    clock.set_ms(1001);
    frame();
    EXPECT_FALSE(manager->device_started()) << "stopped at the first check past a second";
    EXPECT_TRUE(manager->device_lost());
    // Engines are counted as they are created, so a stop and start within one frame would show as
    // 2.
    EXPECT_EQ(layer.engines_created, 1) << "not started again in the same frame";
    clock.set_ms(1017);
    // This frame comes 16 ms after the check: a restart after a stop does not wait out the second,
    // unlike a retry after a failed start.
    frame();
    EXPECT_TRUE(manager->device_started());
    EXPECT_EQ(layer.engines_created, 2);

    // A device that stays: the next check finds nothing to do.
    clock.set_ms(2100);
    frame();
    EXPECT_TRUE(manager->device_started());

    // A failed start waits a second before the next.
    layer.listener->on_critical_error(plat::audio::error_device_lost);
    layer.devices.clear();
    // More than a second after the check at 2100, so this frame stops the device; the frame after
    // it is the one that tries the start and fails.
    clock.set_ms(3200);
    frame();
    EXPECT_FALSE(manager->device_started());
    const int before = start_attempts(layer);
    clock.set_ms(3210);
    frame();
    EXPECT_EQ(start_attempts(layer), before + 1);
    layer.devices = {{"Speakers", 2, 48000, true}};
    // 890 ms after the failed start at 3210: too early, although a device is there again. 4211 is
    // 1001 ms after it.
    clock.set_ms(4100);
    frame();
    EXPECT_FALSE(manager->device_started());
    EXPECT_EQ(start_attempts(layer), before + 1);
    clock.set_ms(4211);
    frame();
    EXPECT_TRUE(manager->device_started());
    manager->shutdown();
}

// ---- channel levels -----------------------------------------------------------------------------

struct level_case {
    const char* what;
    uint32_t state;
    bool positional;
    bool started;
    bool at_start;
    uint16_t stored;
    float expected;
};

const level_case level_cases[] = {
    {"stored level 0", 3, true, true, true, 0, -1001.0f},
    {"stored level 65535", 3, true, true, true, 65535, 0.0f},
    {"stored level 32768", 3, true, true, true, 32768, float(32768.0 * 1001.0 / 65535.0 - 1001.0)},
    {"bound, not yet playing", 1, true, true, true, 65535, 0.0f},
    {"moved on: the meter", 3, true, true, false, 65535, -12.5f},
    {"idle keeps its level", 0, true, true, true, 65535, 7.0f},
    {"non-positional keeps its level", 3, false, true, false, 65535, 7.0f},
    {"not started keeps its level", 3, true, false, true, 65535, 7.0f},
};

TEST(xaudio_sound_manager_levels, channelLevelsFollowTheStoredLevelThenTheMeter) {
    fake_audio_layer layer;
    manual_clock clock;
    xaudio_sound_manager m(&layer, &clock);
    ASSERT_TRUE(m.create_channels(std::size(level_cases)));
    std::vector<constant_source> sources;
    // The channels keep pointers to the elements. Without the reserve, a growing vector would move
    // them and leave those pointers dangling.
    sources.reserve(std::size(level_cases));
    for (uint32_t i = 0; i < std::size(level_cases); ++i) {
        const level_case& c = level_cases[i];
        sources.emplace_back(0.0f, 1, c.stored);
        mixer_channel* ch = m.channel(i);
        ch->state = c.state;
        ch->positional = c.positional;
        ch->started = c.started;
        ch->start_us = 1000;
        // 47439 is the start position plus 46439 us, the length of one buffer.
        ch->position_us = c.at_start ? 1000 : 47439;
        ch->meter_db = -12.5f;
        // Both sources of a level give 0 dB or less in this table, so a 7 afterwards means that
        // the update left the channel alone.
        ch->level_db = 7.0f;
        ch->source = &sources[i];
    }
    m.update_volumes(0.016f);
    for (uint32_t i = 0; i < std::size(level_cases); ++i)
        EXPECT_FLOAT_EQ(m.channel(i)->level_db, level_cases[i].expected) << level_cases[i].what;
    EXPECT_EQ(mixer_channel::stored_level_db(0), -1001.0f);
    EXPECT_EQ(mixer_channel::stored_level_db(65535), 0.0f);
}

// What a positional channel measures while it plays: the mean of its last six block levels, and a
// play position that moves on by each block.
TEST(mixer_channel_meter, aPlayingPositionalChannelMetersItsBlocks) {
    // A channel on its own, without a manager or a device: it only needs a block size, a source,
    // gains and the playing state before it can mix.
    mixer_channel c(0);
    ASSERT_TRUE(c.set_block_frames(64));
    constant_source src(0.5f, 2);
    c.source = &src;
    c.positional = true;
    c.out_gains[0] = 1.0f;
    c.state = 3;
    ASSERT_TRUE(c.mix(false));
    // The mean is taken over six slots from the first block on, with unfilled ones counting as 0
    // dB: -6.02 / 6 is about -1.003.
    EXPECT_NEAR(c.meter_db, 20.0 * std::log10(0.5) / 6.0, 1e-4) << "one of six slots filled";
    // 64 frames last 1451.2 us, cut to 1451.
    EXPECT_EQ(c.position_us, 64u * 1000000u / 44100u);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(c.mix(false));
    EXPECT_NEAR(c.meter_db, 20.0 * std::log10(0.5), 1e-4);
    // The cut is made for each block: 6 x 1451 = 8706, where 384 frames taken at once would give
    // 8707.
    EXPECT_EQ(c.position_us, 6u * (64u * 1000000u / 44100u));
    // The block is interleaved left and right. Only the left gain was set, so the right side stays
    // silent.
    EXPECT_FLOAT_EQ(c.out_block[0], 0.5f);
    EXPECT_FLOAT_EQ(c.out_block[1], 0.0f);
    // Six silent blocks push every older level out of the meter.
    src.value = 0.0f;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(c.mix(false));
    EXPECT_FLOAT_EQ(c.meter_db, -1001.0f) << "silence meters as -1001 dB";
}

// ---- shutdown -----------------------------------------------------------------------------------

TEST_F(manager_fixture, shutdownReturnsOnlyAfterTheRenderThreadLeftItsLoop) {
    init();
    // Makes sure that the thread is inside its loop, so that shutdown really has something to wait
    // for.
    ASSERT_TRUE(wait_until([&] { return manager->passes() > 0; }));
    manager->shutdown();
    EXPECT_TRUE(manager->render_thread_done());
    EXPECT_FALSE(manager->is_running());
    EXPECT_FALSE(manager->device_started());
    EXPECT_FALSE(manager->device().thread_alive());
    // The thread can still be listed for a moment after it has left its loop, so its name is
    // polled rather than checked once.
    EXPECT_TRUE(wait_until([] { return threads_named("Audio Render") == 0; }));
    const uint32_t passes = manager->passes();
    // Long enough in real time for a leftover thread to add a pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(manager->passes(), passes);
}

TEST_F(manager_fixture, shutdownOfAManagerThatNeverStartedReturnsAtOnce) {
    make();
    // Waiting here for a render thread to finish would hang, since none was started.
    manager->shutdown();
    EXPECT_FALSE(manager->render_thread_done()) << "no thread ever ran";
    EXPECT_FALSE(manager->is_running());
}

// ---- mixing -------------------------------------------------------------------------------------

struct mix_case {
    const char* what;
    float headroom;
    bool muted;
    bool playing;
    bool positional;
    int16_t left;
    int16_t right;
};

// 14007 against 15564 is the 0.9 headroom. 7003 is half of the left side's level, cut to a whole
// number. The positional case plays a mono source, so its two sides differ only through the
// channel's gains.
const mix_case mix_cases[] = {
    {"constant half", 0.9f, false, true, false, 14007, 14007},
    {"no headroom", 1.0f, false, true, false, 15564, 15564},
    {"muted", 0.9f, true, true, false, 0, 0},
    {"nothing playing", 0.9f, false, false, false, 0, 0},
    {"positional, right at half gain", 0.9f, false, true, true, 14007, 7003},
};

class mixing : public manager_fixture, public ::testing::WithParamInterface<mix_case> {};

TEST_P(mixing, theChannelReachesTheOutputScaledByMasterGain) {
    const mix_case& c = GetParam();
    // Set before the manager exists and held to the end of the test, so the pass below mixes with
    // this headroom.
    headroom_scope headroom(c.headroom);
    make();
    ASSERT_TRUE(manager->create_channels(2));
    ASSERT_TRUE(manager->device_start());
    manager->set_muted(c.muted);
    constant_source src(0.5f);
    if (c.playing) play(*manager, 1, &src, c.positional, 1.0f, c.positional ? 0.5f : 1.0f);
    {
        lock_guard<named_lock> g(manager->update_lock());
        // This channel has no source. The pass must skip it and still mix channel 1.
        manager->channel(0)->state = 3; // playing, but with nothing to play
    }
    manager->render_pass(0);
    const int16_t* b = static_cast<const int16_t*>(manager->next_output_buffer());
    ASSERT_EQ(b, manager->output_buffer(0));
    // This holds for the muted case too, where the output is zero: muting does not show up in the
    // final gain.
    EXPECT_FLOAT_EQ(manager->final_gain(), c.headroom) << "bus 0 at full volume";
    for (uint32_t i = 0; i < 2048; ++i) {
        ASSERT_EQ(b[2 * i], c.left) << i;
        ASSERT_EQ(b[2 * i + 1], c.right) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, mixing, ::testing::ValuesIn(mix_cases), [](const auto& info) {
    // Test names may hold only letters, digits and underscores, so the spaces and commas of the
    // descriptions are replaced.
    std::string n = info.param.what;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// The output path makes no heap call: mixing, conversion, hand-over and drops over 100 passes.
TEST_F(manager_fixture, mixingAllocatesNothing) {
    make();
    ASSERT_TRUE(manager->create_channels(3));
    ASSERT_TRUE(manager->device_start());
    // A mono positional channel and a stereo non-positional one, so that both ways through the
    // mixer are counted.
    constant_source mono(0.25f), stereo(0.5f, 2);
    play(*manager, 0, &mono, true);
    play(*manager, 2, &stereo, false);
    manager->render_pass(0); // first touch of everything
    // Counts the calls of this thread only, which is enough because render_pass runs here and no
    // render thread was started.
    const uint64_t before = global_heap::calls_on_this_thread();
    uint64_t t = 0;
    for (int i = 0; i < 100; ++i) {
        // Each tenth pass jumps 200 ms, past the 139317 us limit, which lets a full ring drop a
        // buffer; the steps between them are far too short for that.
        t += i % 10 == 0 ? 200000 : 1000;
        manager->render_pass(t);
        if (i % 3 == 0) manager->next_output_buffer();
    }
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
    // Without a drop during the loop, that path would not have been covered by the count above.
    EXPECT_GT(manager->drops(), 0u);
}

// ---- the real output ----------------------------------------------------------------------------

// Over SDL's disk driver: the mix of a constant channel is what the file receives.
TEST(xaudio_sound_manager_disk, aConstantChannelReachesTheFile) {
    // Puts both variables back when the test ends, so that later tests do not open the disk
    // driver.
    os_test::env_guard env{{"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}};
    test_support::temp_folder dir{"orvel-sound-manager"};
    ASSERT_TRUE(dir.ok());
    // SDL reads these when the audio device opens, so they must be set before init.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
    // Declared outside the block so that it outlives the manager that mixes it.
    constant_source src(0.5f);
    {
        xaudio_sound_manager m;
        test_support::log_recorder log;
        m.init({64, 64, 64, 0.001f});
        ASSERT_TRUE(m.device_started());
        EXPECT_TRUE(log.contains("* [sound]  XAudio: Created device: '"));
        EXPECT_TRUE(log.contains("[Ch:2, SR:44100]"));
        m.update_listener(origin, ahead, upward);
        play(m, 5, &src, false);
        // Three buffers may have been mixed before the channel played; eight more reach the file.
        const std::string file = dir / "out.raw";
        ASSERT_TRUE(wait_until([&] {
            struct stat st {};
            // One buffer is 2048 frames x 2 channels x 2 bytes = 8192 bytes, and the wait is for
            // eleven of them.
            return stat(file.c_str(), &st) == 0 && st.st_size >= 11 * 8192;
        }));
        // The file is read only after this, once nothing writes to it any more.
        m.shutdown();
    }
    const std::string bytes = dir.read("out.raw");
    ASSERT_GE(bytes.size(), 4096u * 4);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // Silence first (buffers mixed before the channel played), then the constant.
    const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    ASSERT_NE(first, samples.end());
    // Counts samples, not frames: the run must cover 4096 of them, one whole stereo buffer,
    // without a gap or a different value.
    const size_t run = std::find_if(first, samples.end(), [](int16_t s) { return s != 14007; }) - first;
    EXPECT_GE(run, 2u * 2048u);
    EXPECT_EQ(*first, 14007);
}

// ---- threads ------------------------------------------------------------------------------------

// The mixing thread, the submission thread, a slow output, a clock that runs fast enough for drops
// and the watchdog, and losses reported from a third thread while the game thread stops and starts
// the device: no submission without a voice, output after every start, and a clean shutdown.
TEST(xaudio_sound_manager_mt, ringDropsAndRestartsAgainstTheSubmissionThread) {
    fake_audio_layer layer;
    manual_clock clock;
    layer.devices = {{"Speakers", 2, 48000, true}};
    xaudio_sound_manager m(&layer, &clock);
    m.init({4, 64, 64, 0.001f});
    ASSERT_TRUE(m.device_started());
    constant_source src(0.5f);
    play(m, 0, &src, false);
    // Read once before the threads start, so the thread that reports losses does not touch the
    // layer's field while a restart is going on.
    plat::audio::engine_listener* engine_events = layer.listener;
    ASSERT_NE(engine_events, nullptr);

    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done.load()) {
            // 20 ms of manual time for about 0.5 ms of real time: seven ticks pass the stall limit
            // of 139317 us, and 51 pass the watchdog's second.
            clock.us.fetch_add(20000);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread player([&] {
        while (!done.load()) {
            // Slower than the mixer wakes: most of its passes find the ring full and stale.
            layer.play_one();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    std::atomic<bool> losses_done{false};
    std::thread remover([&] {
        for (int i = 0; i < 40 && !done.load(); ++i) {
            // A loss can arrive at any point of a start or stop that the game thread is in, which
            // is the clash this test is after.
            engine_events->on_critical_error(plat::audio::error_device_lost);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        losses_done = true;
    });
    int restarts = 0;
    auto step = [&] {
        const bool was = m.device_started();
        m.update_listener(origin, ahead, upward);
        // Counted only when this very update brought the device back.
        if (!was && m.device_started()) ++restarts;
    };
    // However slowly a loaded machine runs the threads, the game thread goes on until every loss
    // has been reported.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < end || !losses_done.load()) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    remover.join();
    // Playing again to the end: output resumes.
    while (!m.device_started())
        step();
    const size_t before = layer.submission_count();
    // The player thread has to go on as well, because new submissions need played buffers to make
    // room.
    EXPECT_TRUE(wait_until([&] { return layer.submission_count() > before; }));
    done = true;
    ticker.join();
    player.join();
    m.shutdown();
    EXPECT_GT(restarts, 0);
    EXPECT_GT(m.drops(), 0u);
    // Counts the submissions that arrived while no voice existed to take them.
    EXPECT_EQ(layer.stray_submissions(), 0);
    EXPECT_TRUE(m.render_thread_done());
}

// A fill in flight keeps the channel as it is; release finishes once the fill is done.
TEST(mixer_channel_mt, releaseWaitsWhileAFillIsInFlight) {
    mixer_channel c(7);
    constant_source src(0.5f);
    c.source = &src;
    c.state = 3;
    // Stands in for a fill that has started but not finished; no other thread is needed to hold it
    // open.
    c.busy = 1;
    std::atomic<bool> released{false};
    std::thread t([&] {
        c.release();
        released = true;
    });
    // Gives the thread time to enter release and, if it did not wait, to finish it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released.load());
    c.busy = 0;
    t.join();
    EXPECT_EQ(c.state.load(), 0u);
    EXPECT_EQ(c.source, nullptr);
    // Release clears what was bound to the channel but not its number, which says where it stands
    // in the manager.
    EXPECT_EQ(c.index, 7u);
}

// ---- mix buffers --------------------------------------------------------------------------------

TEST(mix_buffer_pcm, conversionScalingAndStretchFollowTheirRules) {
    mix_buffer b;
    ASSERT_TRUE(b.reserve(3));
    const float samples[3] = {1.5f, -1.5f, 0.5f};
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t c = 0; c < 8; ++c)
            b.frame(i)[c] = samples[i] * (c == 0 ? 1.0f : 1.0f);
    // Values clip to 32767 on both sides, so -32768 is not produced. 0.5 x 32767 is 16383.5, which
    // one and two channels cut to 16383 and eight channels round to 16384.
    const struct {
        uint32_t channels;
        int16_t expected[3];
    } cases[] = {{2, {32767, -32767, 16383}}, {8, {32767, -32767, 16384}}, {1, {32767, -32767, 16383}}};
    for (const auto& c : cases) {
        // Filled with 1, which no case expects, so a sample left unwritten would show.
        std::vector<int16_t> out(3 * c.channels, 1);
        b.to_pcm(out.data(), c.channels, 3);
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t k = 0; k < c.channels; ++k)
                EXPECT_EQ(out[i * c.channels + k], c.expected[i]) << c.channels << " channels, frame " << i;
    }
    // One channel takes channel 0 of every frame.
    b.frame(0)[0] = 0.25f;
    b.frame(0)[1] = -0.75f;
    int16_t mono[3];
    b.to_pcm(mono, 1, 3);
    // 0.25 x 32767 = 8191.75, cut to 8191. Averaging the two channels would have given a negative
    // number.
    EXPECT_EQ(mono[0], 8191);

    // A factor this close to 1 is taken as 1 and leaves the samples bit for bit the same.
    b.scale(1.000001f);
    EXPECT_EQ(b.frame(0)[0], 0.25f);
    // A factor this close to 0 writes exact zeros instead of tiny values.
    b.scale(1e-8f);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t c = 0; c < 8; ++c)
            EXPECT_EQ(b.frame(i)[c], 0.0f);

    mix_buffer src, dst;
    ASSERT_TRUE(src.reserve(4));
    ASSERT_TRUE(dst.reserve(7));
    for (uint32_t i = 0; i < 4; ++i)
        src.frame(i)[0] = float(i + 1) * 10.0f;
    // Each target frame i reads the source at i x 4/7 and blends the two frames around it.
    src.stretch(dst, 4, 7);
    EXPECT_FLOAT_EQ(dst.frame(0)[0], 10.0f);
    // Frame 3: p = 4/7 x 3 = 1.714, between source frames 1 and 2.
    EXPECT_NEAR(dst.frame(3)[0], 20.0f * (1 - 0.7142857f) + 30.0f * 0.7142857f, 1e-3);
    // 6 x 4/7 = 3.43 lies past the last source frame, so that frame is held instead of reading
    // beyond the end.
    EXPECT_FLOAT_EQ(dst.frame(6)[0], 40.0f);
}

TEST(sound_play, aNamedReferenceHoldsWhatItWasStartedWithAndANamelessOnePlaysNothing) {
    sound_manager sounds;
    sound_ref ref;
    sound_params p;
    p.flags = 0x25 | sound_params::flag_position;
    p.volume = 0.5f;
    p.position = {1, 2, 3};
    // The reference has no sound bound yet, so play returns false and leaves it empty.
    EXPECT_FALSE(sounds.play(ref, p, 4, weak_ref()));
    EXPECT_FALSE(ref.sound);
    sound_test::bind_sound(sounds, "hum", ref);
    ASSERT_TRUE(sounds.play(ref, p, 4, weak_ref()));
    ASSERT_TRUE(ref.is_playing());
    EXPECT_EQ(ref.sound->filter, 4);
    // The 0x25 from above together with the position flag's bit.
    EXPECT_EQ(ref.sound->params.flags, 0x825u);
    EXPECT_EQ(ref.sound->volume, 0.5f);
    EXPECT_EQ(ref.sound->position.z, 3.0f);
    // Changes the sound already playing, and a value above 1 is not cut back.
    ref.set_volume(1.5f);
    EXPECT_EQ(ref.sound->volume, 1.5f);
    // Without a position flag the position is not taken.
    p.flags = 0x25;
    // The parameters still hold z = 3; only the flag was taken away. The 0 below also shows that
    // the old sound's position does not carry over.
    ASSERT_TRUE(sounds.play(ref, p, 0, weak_ref()));
    EXPECT_EQ(ref.sound->position.z, 0.0f);
}

} // namespace

namespace {

// The speech language: refused outside a non-empty list, handed to the bound animation manager, and
// a change there makes the next clear drop the actors of the old language.
TEST(sound_manager_speech, anAppliedLanguageReachesTheAnimationManager) {
    sound_manager sm;
    EXPECT_STREQ(sm.language()->c_str(), "us");
    anim_resource_manager anim;
    sm.bind_animation(&anim);
    EXPECT_TRUE(anim.speech_language_changed()) << "bound, it reads the sound manager's language";
    // Clearing takes note of the change, so each check after it reports only what has happened
    // since.
    anim.clear_sequences();
    // Two steps: set_language only records a request, and apply_language makes it the current one.
    const auto request = [&](const char* l) {
        sm.set_language(l);
        sm.apply_language();
    };
    request("us");
    EXPECT_FALSE(anim.speech_language_changed()) << "the same language is no change";
    request("ru");
    EXPECT_STREQ(sm.language()->c_str(), "ru") << "an empty list takes any language";
    EXPECT_TRUE(anim.speech_language_changed());
    anim.clear_sequences();
    u_vector<str_shared> list;
    list.push_back(str_shared("us"));
    list.push_back(str_shared("de"));
    sm.set_supported_languages(list);
    test_support::log_recorder log;
    // The list now holds us and de, so even the language in use is refused. Neither refusal alters
    // the request, which still reads ru from before.
    sm.set_language("ru");
    EXPECT_TRUE(log.has_line("Unsupported language: ru"));
    sm.set_language("jp");
    EXPECT_STREQ(sm.language()->c_str(), "ru") << "the old language stays";
    EXPECT_STREQ(sm.requested_language()->c_str(), "ru");
    EXPECT_FALSE(anim.speech_language_changed());
    EXPECT_TRUE(sm.supports_language(str_shared("de")));
    request("de");
    EXPECT_STREQ(sm.language()->c_str(), "de");
    EXPECT_TRUE(anim.speech_language_changed());
    // The animation manager is declared later and destroyed first, so the sound manager must let
    // go of it here.
    sm.bind_animation(nullptr);
}

// ---- the listener's sector ----------------------------------------------------------------------

struct counting_sectors final : sound_sector_query {
    int asked = 0;
    uint16_t sector_at(const vec3f& p) override {
        ++asked;
        // The border lies at x = 5, so the steps around the origin stay in sector 1 and the jump
        // to 6 lands in sector 2.
        return p.x > 5.0f ? 2 : 1;
    }
    uint16_t sector_count() override { return 3; }
    void portal_value(uint16_t, float) override {}
};

TEST_F(manager_fixture, theListenersSectorIsAskedOnlyOnceItMovedAMillimetre) {
    init();
    counting_sectors sectors;
    manager->set_sector_query(&sectors);
    frame();
    EXPECT_EQ(sectors.asked, 1) << "the first update places the listener";
    EXPECT_EQ(manager->listener_sector(), 1);
    // 0.9 mm away, and the frame after it goes back to the origin: neither move reaches a
    // millimetre.
    manager->update_listener({0.0009f, 0.0f, 0.0f}, ahead, upward);
    frame();
    EXPECT_EQ(sectors.asked, 1) << "under a millimetre: no question";
    manager->update_listener({6.0f, 0.0f, 0.0f}, ahead, upward);
    EXPECT_EQ(sectors.asked, 2);
    EXPECT_EQ(manager->listener_sector(), 2);
    // The query is a local and the manager lives in the fixture, so it is taken off before the
    // test ends. A large move with no query set has to work too.
    manager->set_sector_query(nullptr);
    manager->update_listener({0.0f, 0.0f, 0.0f}, ahead, upward);
    EXPECT_EQ(sectors.asked, 2);
}

// Blocks what lies beyond x = 3 and counts the questions.
struct wall_at_three final : sound_sight_query {
    // Mutable because blocked is const, yet has to count.
    mutable int asked = 0;
    bool blocked(const vec3f& from, const vec3f& to) const override {
        ++asked;
        // Blocked when the two ends lie on different sides of x = 3; a point exactly on it counts
        // as beyond.
        return (from.x < 3.0f) != (to.x < 3.0f);
    }
};

TEST_F(manager_fixture, theLineOfSightAsksThroughTheSightQueryOnlyWithTheLevelsOcclusion) {
    init();
    wall_at_three wall;
    struct row {
        const char* what;
        bool occlusion, paused, query;
        vec3f at;
        float seen;
    };
    // The paused row and the one without occlusion both look at x = 2, which the wall leaves open,
    // so their 0 comes from the manager's state and not from the query.
    const row rows[] = {
        {"beyond the wall", true, false, true, {6, 0, 0}, 0.0f},
        {"this side of it", true, false, true, {2, 0, 0}, 1.0f},
        {"within half a metre nothing is asked", true, false, true, {0.4f, 0.2f, 0}, 1.0f},
        {"no sight query: in sight", true, false, false, {6, 0, 0}, 1.0f},
        {"paused: hidden", true, true, true, {2, 0, 0}, 0.0f},
        {"no level occlusion: hidden", false, false, true, {2, 0, 0}, 0.0f},
    };
    // Places the listener at the origin, on the near side of the wall.
    frame();
    for (const row& r : rows) {
        // No chunk holds one sector; a chunk of another version holds none.
        const uint8_t other_version[4] = {9, 0, 0, 0};
        manager->load_level_occlusion(r.occlusion ? nullptr : other_version, r.occlusion ? 0 : 4);
        manager->set_paused(r.paused);
        manager->set_sight_query(r.query ? &wall : nullptr);
        EXPECT_EQ(manager->line_of_sight(r.at), r.seen) << r.what;
    }
    manager->set_paused(false);
    manager->set_sight_query(nullptr);
}

// A channel playing in the world asks for its line of sight in one update and holds the answer.
TEST_F(manager_fixture, aPlayingChannelsLineOfSightIsAnsweredInTheUpdate) {
    init();
    wall_at_three wall;
    manager->set_sight_query(&wall);
    manager->load_level_occlusion(nullptr, 0);
    ref_ptr<sound_test::placed_voice> voice(new sound_test::placed_voice({6.0f, 0.0f, 0.0f}, 6.0f));
    mixer_channel* c = manager->channel(0);
    c->positional = true;
    c->voice = voice;
    // Started with the manager's environment and only then put into the playing state, as no
    // render thread has bound this channel.
    c->start(manager->environment());
    c->state = 3;
    frame();
    EXPECT_EQ(wall.asked, 1);
    EXPECT_EQ(c->ray_result, 0.0f) << "the wall stands between";
    // No question is left open: it was asked and answered within the same frame.
    EXPECT_EQ(c->ray_wait, 0);
    frame();
    EXPECT_EQ(wall.asked, 1) << "still and answered: no new question";
    voice->at = {2.0f, 0.0f, 0.0f};
    frame();
    EXPECT_EQ(wall.asked, 2);
    EXPECT_EQ(c->ray_result, 1.0f);
    // While a level loads nothing is asked; the answer comes once it has loaded.
    manager->set_loading(true);
    // The voice goes back behind the wall, but until loading ends the channel keeps the old answer
    // of 1.
    voice->at = {6.0f, 0.0f, 0.0f};
    frame();
    EXPECT_EQ(wall.asked, 2);
    EXPECT_EQ(c->ray_result, 1.0f);
    manager->set_loading(false);
    frame();
    EXPECT_EQ(wall.asked, 3);
    EXPECT_EQ(c->ray_result, 0.0f);
    // Takes the channel out of play before its voice goes, so that the manager is not left with a
    // playing channel that has none.
    c->state = 0;
    c->voice.reset();
    manager->set_sight_query(nullptr);
}

// ---- the update on the task pool ----------------------------------------------------------------

TEST_F(manager_fixture, aStagedUpdateQueuesOneTaskThatRunsOnTheLastListenerGiven) {
    init();
    taskpool pool; // no workers: the test runs what is queued
    manager->set_task_pool(&pool);
    manager->set_listener({1.0f, 0.0f, 0.0f}, ahead, upward, false);
    manager->set_listener({2.0f, 0.0f, 0.0f}, ahead, upward, false);
    EXPECT_EQ(pool.queued(), 1u) << "a call while an update waits only restages";
    // The staged listener shows at once through listener_view, while listener_position follows
    // only when an update has run.
    EXPECT_EQ(manager->listener_position().x, 0.0f) << "nothing moved before the task ran";
    EXPECT_EQ(manager->listener_view().x, 2.0f);
    pool.run_all();
    EXPECT_EQ(manager->updates_run(), 1u);
    EXPECT_EQ(manager->listener_position().x, 2.0f);
    // The zone's acoustics are staged beside it; `now` runs the update at once without a task.
    manager->set_zone_acoustics(str_shared("Hall"), 1.0f, str_shared(), 0.0f);
    manager->set_listener({3.0f, 0.0f, 0.0f}, ahead, upward, true);
    EXPECT_EQ(pool.queued(), 0u);
    EXPECT_EQ(manager->listener_position().x, 3.0f);
    // Leaves one task queued on purpose. With no workers in the pool, nothing but shutdown can run
    // it.
    manager->set_listener({4.0f, 0.0f, 0.0f}, ahead, upward, false);
    manager->shutdown();
    // Counts the updates that ran as tasks: the first one and this. The immediate one in between
    // is not in the count.
    EXPECT_EQ(manager->updates_run(), 2u) << "shutdown runs the queued update first";
    manager->set_task_pool(nullptr);
}

// Game threads play, move the buses and stage the listener while the pool's workers run the
// updates, the reading threads fill and "Audio Render" mixes: the updates run one at a time, the last staged
// listener is the one the final update applies, and the manager shuts down with nothing left queued.
TEST(sound_update_mt, updatesOnPoolWorkersAgainstPlaysFillsAndTheMix) {
    fake_audio_layer layer;
    layer.devices = {{"Speakers", 2, 48000, true}};
    manual_clock clock;
    xaudio_sound_manager m(&layer, &clock);
    m.init({8, 64, 64, 0.001f});
    ASSERT_TRUE(m.device_started());
    for (const char* name : {"amb\\a", "amb\\b"}) {
        sound_entry_plain* item = m.item_pool().create();
        item->set_name(str_shared(name));
        // The low 29 bits hold the length in frames. They are replaced by 22050, half a second at
        // 44100 Hz, and the bits above them are kept.
        item->facts.bits = (item->facts.bits & ~0x1FFFFFFFu) | 22050;
        ASSERT_TRUE(m.add_item(item));
        item->release();
    }
    taskpool pool;
    pool.start_workers(8); // four workers
    m.set_task_pool(&pool);
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done.load()) {
            clock.us.fetch_add(5000);
            // The same thread plays the buffers, so the output keeps moving while the updates run.
            layer.play_one();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> players;
    for (int t = 0; t < 2; ++t)
        players.emplace_back([&m, t] {
            const str_shared name(t ? "amb\\a" : "amb\\b");
            for (int i = 0; i < 150; ++i) {
                // The reference dies at the end of each turn, so sounds lose their owner while the
                // mixer and the updates are at work on them.
                sound_ref r;
                m.find_sound(&r, &name);
                sound_params p;
                p.flags = sound_params::flag_position;
                p.position = {float(i % 7) - 3.0f, 0.0f, 2.0f};
                EXPECT_TRUE(m.play(r, p));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    std::atomic<int> stagings{0};
    std::thread game([&] {
        for (int i = 0; i < 300; ++i) {
            m.set_zone_acoustics(str_shared(i % 2 ? "Hall" : "Yard"), 0.5f, str_shared(), 0.0f);
            // Scripts move the level's buses while the update steps them.
            m.set_blend_volume(2, float(i % 3) * 0.5f, 0.2f);
            m.set_direct_volume(3, float(i % 4));
            if (i % 50 == 0) m.reset_level_mix();
            m.set_listener({float(i) * 0.01f, 0.0f, 0.0f}, ahead, upward, false);
            // Counted after the call. The total is read only once this thread has been joined.
            stagings.fetch_add(1);
            (void)m.listener_view();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    game.join();
    for (std::thread& p : players)
        p.join();
    // Waits out an update still queued or running, so that the count read next no longer changes.
    m.finish_update();
    const uint32_t ran = m.updates_run();
    EXPECT_GT(ran, 0u);
    EXPECT_LE(ran, uint32_t(stagings.load())) << "never more updates than stagings";
    const vec3f last{9.0f, 0.0f, 1.0f};
    // Nothing is pending at this point, so this staging has to give exactly one more update.
    m.set_listener(last, ahead, upward, false);
    m.finish_update();
    EXPECT_EQ(m.updates_run(), ran + 1);
    EXPECT_EQ(m.listener_position().x, last.x);
    EXPECT_EQ(m.listener_position().z, last.z);
    done = true;
    ticker.join();
    // The manager shuts down while the workers still run, and the pool is drained and stopped only
    // after it. The pool is destroyed before the manager, hence the null pointer set below.
    m.shutdown();
    pool.drain();
    pool.stop_workers();
    m.set_task_pool(nullptr);
    EXPECT_EQ(pool.queued(), 0u);
}

} // namespace
