#include <gtest/gtest.h>

#include <sched.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound/device/xaudio_device.h"
#include "sound/tests/sound_test_doubles.h"
#include "platform/os/tests/os_test_support.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"

using namespace sound_test;

namespace {

// The device's own lines (the test program logs nothing else meanwhile).
std::vector<std::string> device_lines(const test_support::log_recorder& log) {
    std::vector<std::string> out;
    for (const std::string& l : log.lines())
        if (l.find("XAudio") != std::string::npos || l.rfind(" ", 0) == 0) out.push_back(l);
    return out;
}

const std::string listed = "* [sound] XAudio: Available devices:";

struct start_case {
    const char* what;
    void (*setup)(fake_audio_layer&);
    std::vector<std::string> lines;
    bool engine_kept;
};

void two_devices(fake_audio_layer& f) {
    f.devices = {{"Headphones", 2, 44100, false}, {"Speakers", 6, 48000, true}};
}

const start_case start_cases[] = {
    {"engine",
     [](fake_audio_layer& f) { f.engine_result = plat::audio::error_engine; },
     {"![SND] XAudio: Failed to init XAudio2 engine: 0X80AD0001 [the layer's reason]."},
     false},
    {"device count",
     [](fake_audio_layer& f) {
         two_devices(f);
         f.count_result = plat::audio::error_device_list;
     },
     {"![SND] XAudio: Failed to enumerate XAudio2 devices: 0X80AD0002 [the layer's reason]."},
     true},
    {"no devices", [](fake_audio_layer& f) { f.devices.clear(); }, {}, true},
    {"no default device",
     [](fake_audio_layer& f) {
         f.devices = {{"Headphones", 2, 44100, false}, {"Broken", 2, 44100, true, true}};
     },
     {listed, " 0: 'Headphones' [Ch:2, SR:44100] - OK", " 1 - failed"},
     false},
    {"second query of the chosen device",
     [](fake_audio_layer& f) {
         two_devices(f);
         f.devices[1].fails_again = true;
     },
     {listed, " 0: 'Headphones' [Ch:2, SR:44100] - OK", " 1: 'Speakers' [Ch:6, SR:48000] - OK"},
     true},
    {"no channels",
     [](fake_audio_layer& f) {
         two_devices(f);
         f.devices[1].channels = 0;
     },
     {listed, " 0: 'Headphones' [Ch:2, SR:44100] - OK", " 1: 'Speakers' [Ch:0, SR:48000] - OK",
      "![SND] XAudio: Unsupported channels count: 0."},
     true},
    {"mastering voice",
     [](fake_audio_layer& f) {
         two_devices(f);
         f.output_result = plat::audio::error_output;
         f.error_text = "busy";
     },
     {listed, " 0: 'Headphones' [Ch:2, SR:44100] - OK", " 1: 'Speakers' [Ch:6, SR:48000] - OK",
      "![SND]  XAudio: Failed to create mastering voice: 0X80AD0004 [busy]."},
     false},
    {"source voice",
     [](fake_audio_layer& f) {
         two_devices(f);
         f.source_result = plat::audio::error_source;
         f.error_text = "format";
     },
     {listed, " 0: 'Headphones' [Ch:2, SR:44100] - OK", " 1: 'Speakers' [Ch:6, SR:48000] - OK",
      "![SND]  XAudio: Failed to create source voice: 0X80AD0005 [format]."},
     false},
};

class start_failure : public ::testing::TestWithParam<start_case> {};

// Each step's failure: its one line, false, still lost; the engine kept or released as the step
// says, and a kept engine is reused by the next attempt.
TEST_P(start_failure, logsItsStepAndKeepsOrReleasesTheEngine) {
    const start_case& c = GetParam();
    fake_audio_layer layer;
    fake_manager manager;
    xaudio_device device(&manager, &layer);
    c.setup(layer);
    test_support::log_recorder log;
    uint32_t channels = 99;
    EXPECT_FALSE(device.start(&channels));
    EXPECT_EQ(device_lines(log), c.lines);
    EXPECT_TRUE(device.lost());
    EXPECT_EQ(device.channels(), 2u);
    EXPECT_EQ(layer.engine, c.engine_kept);
    EXPECT_FALSE(layer.output);
    EXPECT_FALSE(layer.source);
    if (layer.engine_result == plat::audio::ok && !c.engine_kept) {
        // Released with its watch first.
        EXPECT_EQ(layer.listener, nullptr);
        EXPECT_LT(layer.index_of("unregister_callbacks"), layer.index_of("engine_release"));
    }

    two_devices(layer);
    layer.engine_result = layer.count_result = layer.output_result = layer.source_result = plat::audio::ok;
    const int before = layer.engines_created;
    EXPECT_TRUE(device.start(&channels));
    EXPECT_EQ(layer.engines_created, c.engine_kept ? before : before + 1);
    EXPECT_EQ(channels, 6u);
}

INSTANTIATE_TEST_SUITE_P(steps, start_failure, ::testing::ValuesIn(start_cases), [](const auto& info) {
    std::string n = info.param.what;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

class device_fixture : public ::testing::Test {
  protected:
    fake_audio_layer layer;
    fake_manager manager;
    xaudio_device device{&manager, &layer};
};

TEST_F(device_fixture, startsOnTheLastDefaultDeviceAndReportsIt) {
    layer.devices = {{"Speakers", 6, 48000, true}, {"Headphones", 2, 44100, false}, {"HDMI", 8, 96000, true}};
    EXPECT_TRUE(device.lost());
    EXPECT_EQ(device.frames_per_buffer(), 2048u);
    EXPECT_EQ(device.channels(), 2u);

    test_support::log_recorder log;
    uint32_t channels = 0;
    ASSERT_TRUE(device.start(&channels));
    EXPECT_EQ(channels, 8u);
    EXPECT_EQ(layer.output_channels_asked, 8u);
    EXPECT_EQ(layer.source_channels, 8u);
    EXPECT_EQ(layer.frequency_ratio, 1.0f);
    EXPECT_TRUE(layer.started);
    EXPECT_TRUE(log.has_line("* [sound]  XAudio: Created device: 'HDMI' [Ch:8, SR:96000]"));
    EXPECT_FALSE(device.lost());
    EXPECT_EQ(device.channels(), 8u);
    EXPECT_EQ(device.frames_per_buffer(), 2048u);
    EXPECT_EQ(xaudio_device::max_frames_per_buffer(), 2048u);
}

TEST_F(device_fixture, mixesForTheChannelsTheOutputOpened) {
    layer.devices = {{"Speakers", 6, 48000, true}};
    layer.opened_channels = 2;
    uint32_t channels = 0;
    ASSERT_TRUE(device.start(&channels));
    EXPECT_EQ(layer.output_channels_asked, 6u);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(layer.source_channels, 2u);
    EXPECT_EQ(device.channels(), 2u);
}

TEST_F(device_fixture, aLossWhileTheOutputOpensOutlivesTheStart) {
    // A disk driver writing to a full disk fails its first write before the open returns: the
    // device it names is gone, so the started device must still read as lost, or it is never made
    // again.
    layer.devices = {{"Speakers", 2, 44100, true}};
    layer.lost_while_opening = true;
    uint32_t channels = 0;
    ASSERT_TRUE(device.start(&channels));
    EXPECT_TRUE(device.lost());
    device.stop();
    layer.lost_while_opening = false;
    ASSERT_TRUE(device.start(&channels));
    EXPECT_FALSE(device.lost()) << "a start without a loss clears the flag";
}

TEST_F(device_fixture, lossOnlyRaisesTheFlagAndStopTearsDownWatchFirst) {
    layer.devices = {{"Speakers", 6, 48000, true}};
    uint32_t channels = 0;
    ASSERT_TRUE(device.start(&channels));
    ASSERT_NE(layer.listener, nullptr);
    layer.listener->on_critical_error(plat::audio::error_device_lost);
    EXPECT_TRUE(device.lost());
    EXPECT_EQ(device.channels(), 2u);
    EXPECT_TRUE(layer.source) << "the voices stay until the watchdog stops the device";

    device.stop();
    EXPECT_TRUE(device.lost());
    EXPECT_FALSE(layer.engine);
    EXPECT_FALSE(layer.output);
    EXPECT_FALSE(layer.source);
    const int unwatch = layer.index_of("unregister_callbacks");
    ASSERT_GE(unwatch, 0);
    EXPECT_LT(unwatch, layer.index_of("source_destroy"));
    EXPECT_LT(unwatch, layer.index_of("output_close"));
    EXPECT_LT(unwatch, layer.index_of("engine_release"));

    // The next start builds a new engine.
    ASSERT_TRUE(device.start(&channels));
    EXPECT_EQ(layer.engines_created, 2);
    EXPECT_FALSE(device.lost());
}

TEST(xaudio_device_endpoint, aDefaultDeviceChangeRaisesLostAndTheEnumeratorGoesWithTheDevice) {
    fake_audio_layer layer;
    fake_manager manager;
    layer.devices = {{"Speakers", 2, 48000, true}};
    std::optional<xaudio_device> device;
    device.emplace(&manager, &layer);
    ASSERT_TRUE(device->enumerator_register());
    ASSERT_NE(layer.endpoint, nullptr);
    uint32_t channels = 0;
    ASSERT_TRUE(device->start(&channels));
    layer.endpoint->on_default_device_changed();
    EXPECT_TRUE(device->lost());
    EXPECT_TRUE(layer.source) << "the voices stay until the watchdog stops the device";
    device->enumerator_unregister();
    EXPECT_EQ(layer.endpoint, nullptr);
    EXPECT_FALSE(layer.enumerator_released);
    device.reset(); // stops the device and releases the enumerator
    EXPECT_TRUE(layer.enumerator_released);
    EXPECT_FALSE(layer.engine);
}

TEST_F(device_fixture, anErrorTextOfAnyLengthIsBoundedInTheLine) {
    layer.engine_result = plat::audio::error_engine;
    layer.error_text = std::string(5000, 'e');
    test_support::log_recorder log;
    uint32_t channels = 0;
    EXPECT_FALSE(device.start(&channels));
    const auto lines = device_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    const std::string head = "![SND] XAudio: Failed to init XAudio2 engine: 0X80AD0001 [";
    EXPECT_EQ(lines[0].rfind(head, 0), 0u);
    EXPECT_LE(lines[0].size(), head.size() + 255 + 2);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "].");
}

// The thread belongs to init and shutdown, not to construction.
TEST_F(device_fixture, theSubmissionThreadLivesFromInitToShutdown) {
    EXPECT_EQ(threads_named(xaudio_device::thread_name), 0);
    device.init();
    EXPECT_TRUE(device.thread_alive());
    EXPECT_TRUE(wait_until([] { return threads_named(xaudio_device::thread_name) == 1; }));
    device.init(); // one thread only
    EXPECT_EQ(threads_named(xaudio_device::thread_name), 1);
    device.shutdown(); // joins while it still waits for the running flag
    EXPECT_FALSE(device.thread_alive());
    EXPECT_TRUE(wait_until([] { return threads_named(xaudio_device::thread_name) == 0; }));

    // Once running, it leaves when the flag is cleared, and a new init starts it again.
    layer.devices = {{"Speakers", 2, 48000, true}};
    uint32_t channels = 0;
    ASSERT_TRUE(device.start(&channels));
    manager.run = true;
    manager.mixing = true;
    device.init();
    ASSERT_TRUE(wait_until([&] { return layer.submission_count() > 0; }));
    manager.run = false;
    EXPECT_TRUE(wait_until([&] { return !device.thread_alive(); }));
    manager.run = true;
    device.init();
    EXPECT_TRUE(device.thread_alive());
    device.shutdown();
    EXPECT_FALSE(device.thread_alive());
}

// Three buffers of channels x 4096 bytes stay queued, from the manager's next buffer, and nothing is
// submitted while the manager does not mix.
TEST_F(device_fixture, keepsThreeBuffersQueuedWhileMixing) {
    layer.devices = {{"Speakers", 6, 48000, true}};
    uint32_t channels = 0;
    ASSERT_TRUE(device.start(&channels));
    manager.run = true;
    device.init();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(layer.submission_count(), 0u) << "nothing while the manager does not mix";

    manager.mixed_ready = true;
    manager.mixing = true;
    ASSERT_TRUE(wait_until([&] { return layer.submission_count() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(layer.submission_count(), 3u);
    EXPECT_EQ(layer.queued(), 3u);
    layer.play_one();
    ASSERT_TRUE(wait_until([&] { return layer.submission_count() == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(layer.submission_count(), 4u);

    const auto subs = layer.submissions();
    EXPECT_EQ(subs[0].data, manager.mixed.data());
    for (size_t i = 1; i < subs.size(); ++i)
        EXPECT_EQ(subs[i].data, manager.silence.data()) << "silence when nothing was mixed";
    for (const auto& s : subs)
        EXPECT_EQ(s.bytes, 6u * 4096u);
    device.shutdown();
}

// While lost the buffers are 2 channels long, never longer than what the manager mixed for.
TEST(xaudio_device_lost, submitsTwoChannelBuffersButNeverPastAMonoMix) {
    for (const uint32_t opened : {6u, 2u, 1u}) {
        fake_audio_layer layer;
        fake_manager manager;
        xaudio_device device(&manager, &layer);
        layer.devices = {{"Out", opened, 44100, true}};
        uint32_t channels = 0;
        ASSERT_TRUE(device.start(&channels));
        layer.listener->on_critical_error(plat::audio::error_device_lost);
        manager.run = true;
        manager.mixing = true;
        device.init();
        ASSERT_TRUE(wait_until([&] { return layer.submission_count() == 3; }));
        device.shutdown();
        for (const auto& s : layer.submissions())
            EXPECT_EQ(s.bytes, std::min(opened, 2u) * 4096u) << opened << " channels";
    }
}

// The submission thread against start and stop on the game thread and losses reported from a
// third thread: no submission ever reaches a voice that is gone, and output resumes after each
// start.
TEST(xaudio_device_mt, submissionAgainstStartAndStop) {
    fake_audio_layer layer;
    fake_manager manager;
    layer.devices = {{"Speakers", 2, 48000, true}};
    xaudio_device device(&manager, &layer);
    manager.run = true;
    manager.mixing = true;
    device.init();

    std::atomic<bool> done{false};
    std::thread player([&] {
        while (!done.load()) {
            layer.play_one();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    uint32_t channels = 0;
    ASSERT_TRUE(device.start(&channels));
    plat::audio::engine_listener* engine_events = layer.listener;
    ASSERT_NE(engine_events, nullptr);
    // Removals reported from a system thread at any moment, even between stop and start.
    std::thread remover([&] {
        while (!done.load()) {
            engine_events->on_critical_error(plat::audio::error_device_lost);
            (void)device.channels();
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    for (int round = 0; round < 100; ++round) {
        if (round > 0) {
            EXPECT_TRUE(device.start(&channels));
        }
        const size_t before = layer.submission_count();
        EXPECT_TRUE(wait_until([&] { return layer.submission_count() > before; }));
        device.stop();
    }
    done = true;
    player.join();
    remover.join();
    manager.run = false;
    device.shutdown();
    EXPECT_EQ(layer.stray_submissions(), 0);
}

// Start and stop while the submission thread runs, every thread of the test on one processor (as on
// a machine with fewer processors than threads): each call gets the device's lock within the round
// the submission thread is in, instead of spinning while that thread sleeps and takes it again.
TEST(xaudio_device_mt, startAndStopGetTheLockOnOneProcessor) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &before))
        ++first;
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    {
        fake_audio_layer layer;
        fake_manager manager;
        layer.devices = {{"Speakers", 2, 48000, true}};
        xaudio_device device(&manager, &layer);
        manager.run = true;
        manager.mixing = true;
        device.init(); // the submission thread inherits the one processor
        std::atomic<int> rounds{0};
        std::thread game([&] {
            uint32_t channels = 0;
            for (int i = 0; i < 40; ++i) {
                if (!device.start(&channels)) break;
                device.stop();
                rounds.fetch_add(1);
            }
        });
        // A lock that starves its waiter never returns: give up after a generous wait instead of
        // hanging the program, and let the game thread finish once the submission thread is gone.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rounds.load() < 40 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(rounds.load(), 40) << "start or stop starved behind the submission thread";
        manager.run = false;
        device.shutdown();
        game.join();
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

} // namespace

namespace {

// The device on the real layer and SDL's disk driver: what the manager mixed is what plays.
TEST(xaudio_device_disk, theMixedBufferReachesTheOutputFile) {
    os_test::env_guard env{{"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}};
    test_support::temp_folder dir{"orvel-sound"};
    ASSERT_TRUE(dir.ok());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);

    fake_manager manager;
    for (size_t i = 0; i < manager.mixed.size(); ++i)
        manager.mixed[i] = int16_t(0x0101 + i % 1000);
    {
        xaudio_device device(&manager);
        test_support::log_recorder log;
        uint32_t channels = 0;
        ASSERT_TRUE(device.start(&channels));
        ASSERT_EQ(channels, 2u);
        EXPECT_TRUE(log.contains("* [sound]  XAudio: Created device: '"));
        EXPECT_TRUE(log.has_line(listed));
        manager.mixed_ready = true;
        manager.mixing = true;
        manager.run = true;
        device.init();
        // The mixed buffer, then silence, until the mixed one has surely been played.
        ASSERT_TRUE(wait_until([&] { return manager.taken.load() >= 6; }));
        device.shutdown();
        device.stop();
    }
    const std::string bytes = dir.read("out.raw");
    const size_t first = bytes.find_first_not_of('\0');
    const size_t size = 2 * 4096;
    ASSERT_NE(first, std::string::npos);
    ASSERT_GE(bytes.size(), first + size);
    EXPECT_EQ(std::memcmp(bytes.data() + first, manager.mixed.data(), size), 0);
    EXPECT_EQ(bytes.find_first_not_of('\0', first + size), std::string::npos);
}

} // namespace
