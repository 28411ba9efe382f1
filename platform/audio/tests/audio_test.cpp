/*
 * Drives the SDL output layer through SDL's disk and dummy drivers, so the results need no sound
 * hardware, and checks the name copy on plain strings. The fixture sets the driver variables
 * before engine_create, where SDL reads them; a test then climbs from engine to output to source,
 * submits buffers and starts them. SDL empties the queue on its own thread, so progress is polled
 * against a deadline. The disk driver's file shows which bytes came out, and a device that refuses
 * writes brings on the loss.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/os/tests/os_test_support.h"
#include "testing/temp_folder.h"

namespace au = plat::audio;

namespace {

// One full period: 2 channels x 2048 frames x 2 bytes = 8192. source_queued_buffers divides by the
// same figure, so one submit of this size counts as one buffer.
constexpr uint32_t buffer_bytes(uint32_t channels) {
    return channels * au::output_frames * 2;
}

// Waits up to `limit` for `done`, polling every few milliseconds.
template <class F> bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The condition is tested before the deadline, so it gets one more look after the last sleep.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// SDL may call this on its own thread while the test polls, hence the atomics.
struct loss_counter final : au::engine_listener {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> code{0};
    void on_critical_error(uint32_t c) override {
        // Stored before the count rises: a test that has seen calls above 0 then reads the code
        // that came with it.
        code.store(c);
        calls.fetch_add(1);
    }
};

// Each test picks its SDL driver; the environment is put back afterwards.
class audio_layer : public ::testing::Test {
  protected:
    // Call it before engine_create; a driver already started does not change with the variable.
    void use_driver(const char* driver, const std::string& file = "") {
        setenv("SDL_AUDIODRIVER", driver, 1);
        if (!file.empty()) setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    }
    // Engine, output and 16-bit source on the chosen driver.
    void open_source(uint32_t channels = 2) {
        ASSERT_EQ(audio.engine_create(), au::ok) << audio.last_error();
        uint32_t opened = 0;
        ASSERT_EQ(audio.output_open(channels, &opened), au::ok) << audio.last_error();
        // SDL may open another channel count, and the tests size their buffers by the one they
        // asked for.
        ASSERT_EQ(opened, channels);
        ASSERT_EQ(audio.source_create(opened, au::output_rate), au::ok) << audio.last_error();
    }

    // Members are destroyed in reverse order: audio closes its output first, then the folder goes,
    // then the environment guard.
    os_test::env_guard env{{"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}};
    test_support::temp_folder dir{"orvel-audio"};
    au::sdl_audio audio;
};

TEST_F(audio_layer, aDriverNamedThatCannotStartFailsWithSdlsReason) {
    use_driver("no_such_driver");
    EXPECT_EQ(audio.engine_create(), au::error_engine);
    EXPECT_NE(std::strstr(audio.last_error(), "no_such_driver"), nullptr) << audio.last_error();
    uint32_t count = 7;
    // The failed start left no engine, which is an error here and not an empty list.
    EXPECT_EQ(audio.device_count(&count), au::error_device_list);
}

TEST_F(audio_layer, theDiskDriverListsOneDefaultDeviceWithTheFallbackFormat) {
    use_driver("disk", dir / "out.raw");
    ASSERT_EQ(audio.engine_create(), au::ok) << audio.last_error();
    ASSERT_TRUE(audio.has_driver());
    uint32_t count = 0;
    ASSERT_EQ(audio.device_count(&count), au::ok);
    ASSERT_EQ(count, 1u);
    au::device_info info;
    ASSERT_EQ(audio.device_details(0, &info), au::ok) << audio.last_error();
    EXPECT_GT(std::strlen(info.name), 0u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_TRUE(info.default_role);
    // With one device, index 1 is the first one out of range.
    EXPECT_EQ(audio.device_details(1, &info), au::error_device_detail);
}

TEST_F(audio_layer, theDiskDriverWritesTheQueuedSamplesByteForByte) {
    const std::string file = dir / "out.raw";
    use_driver("disk", file);
    open_source(2);
    EXPECT_EQ(audio.source_set_frequency_ratio(1.0f), au::ok);
    EXPECT_EQ(audio.source_set_frequency_ratio(0.5f), au::error_frequency);

    // Three buffers of a ramp that never holds a zero byte, so it stands out from SDL's silence.
    std::vector<uint8_t> samples(3 * buffer_bytes(2));
    // The values run from 1 to 251 and do not line up with the buffers: 8192 % 251 is 160, so the
    // second buffer starts at 161. A buffer lost, repeated or swapped would show in the
    // comparison.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(1 + i % 251);
    for (int b = 0; b < 3; ++b)
        ASSERT_EQ(audio.source_submit(samples.data() + b * buffer_bytes(2), buffer_bytes(2)), au::ok);
    EXPECT_EQ(audio.source_queued_buffers(), 3u); // nothing plays before the start
    ASSERT_EQ(audio.source_start(), au::ok);
    // The count rounds down: 0 says that fewer than 8192 bytes are queued, not that the file
    // already has them all.
    ASSERT_TRUE(wait_until([&] { return audio.source_queued_buffers() == 0; }));
    audio.engine_release(); // closing waits for SDL's thread to write what it took

    const std::string bytes = dir.read("out.raw");
    const size_t first = bytes.find_first_not_of('\0');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(first % buffer_bytes(2), 0u) << "SDL's silence comes in whole periods";
    ASSERT_GE(bytes.size(), first + samples.size());
    EXPECT_EQ(std::memcmp(bytes.data() + first, samples.data(), samples.size()), 0);
    // Only silence may follow the ramp, so no sample was written twice.
    EXPECT_EQ(bytes.find_first_not_of('\0', first + samples.size()), std::string::npos);
}

TEST_F(audio_layer, theDummyDriverDrainsTheQueue) {
    use_driver("dummy");
    open_source(2);
    const std::vector<uint8_t> silence(buffer_bytes(2));
    for (int b = 0; b < 4; ++b)
        ASSERT_EQ(audio.source_submit(silence.data(), uint32_t(silence.size())), au::ok);
    // Four buffers are 8192 frames, about 186 ms at 44100 Hz, well inside the five-second limit.
    EXPECT_EQ(audio.source_queued_buffers(), 4u);
    ASSERT_EQ(audio.source_start(), au::ok);
    EXPECT_TRUE(wait_until([&] { return audio.source_queued_buffers() == 0; }));
}

TEST_F(audio_layer, aFailedWriteRemovesTheOutputAndTellsTheListener) {
    // /dev/full can be opened but fails writes for lack of space, so the output opens and is lost
    // afterwards.
    use_driver("disk", "/dev/full");
    loss_counter loss;
    ASSERT_EQ(audio.engine_create(), au::ok) << audio.last_error();
    // Registered before the output opens, because the first write may fail while output_open is
    // still running.
    ASSERT_EQ(audio.register_callbacks(&loss), au::ok);
    uint32_t opened = 0;
    ASSERT_EQ(audio.output_open(2, &opened), au::ok) << audio.last_error();
    ASSERT_TRUE(wait_until([&] { return loss.calls.load() > 0; }));
    EXPECT_EQ(loss.code.load(), au::error_device_lost);
    audio.unregister_callbacks();
    // Read after the watch is gone, so a call that came just before is counted and the release
    // must add none.
    const int seen = loss.calls.load();
    audio.engine_release();
    EXPECT_EQ(loss.calls.load(), seen) << "no call after the watch was removed";
}

TEST_F(audio_layer, callsOutOfOrderFailWithTheirOwnCodes) {
    uint32_t n = 0;
    au::device_info info;
    EXPECT_EQ(audio.device_count(&n), au::error_device_list);
    EXPECT_EQ(audio.device_details(0, &info), au::error_device_detail);
    EXPECT_EQ(audio.output_open(2, &n), au::error_output);
    EXPECT_EQ(audio.source_create(2, 44100), au::error_source);
    EXPECT_EQ(audio.source_start(), au::error_start);
    // The missing source is noticed before the data is looked at.
    EXPECT_EQ(audio.source_submit("", 0), au::error_submit);
    EXPECT_EQ(audio.source_queued_buffers(), 0u);
    loss_counter loss;
    EXPECT_EQ(audio.register_callbacks(&loss), au::error_engine);

    use_driver("dummy");
    ASSERT_EQ(audio.engine_create(), au::ok);
    // 0 and 9 lie just outside the accepted range of 1 to 8.
    EXPECT_EQ(audio.output_open(0, &n), au::error_output);
    EXPECT_EQ(audio.output_open(9, &n), au::error_output);
    ASSERT_EQ(audio.output_open(2, &n), au::ok);
    EXPECT_EQ(audio.output_open(2, &n), au::error_output) << "one output at a time";
    // Each of these two differs from the open output in one respect, first the channels, then the
    // rate.
    EXPECT_EQ(audio.source_create(1, 44100), au::error_source);
    EXPECT_EQ(audio.source_create(2, 48000), au::error_source);
    ASSERT_EQ(audio.source_create(2, 44100), au::ok);
    EXPECT_EQ(audio.source_create(2, 44100), au::error_source);
    // The enumerator has nothing to do here and says so by succeeding.
    EXPECT_EQ(audio.endpoint_enumerator_create(), au::ok);
    EXPECT_EQ(audio.endpoint_register(nullptr), au::ok);
}

// Device names are outside bytes: whatever their length, the copy ends on a character boundary
// inside the buffer.
TEST(audio_names, cutToTheBufferOnACharacterBoundary) {
    struct row {
        const char* what;
        std::string in;
        size_t expected;
    };
    const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E";
    // Gives exactly `bytes` bytes. 1500 divides by 2, 3 and 4, so the inputs hold whole characters
    // and only copy_name does any splitting.
    auto repeat = [](const std::string& s, size_t bytes) {
        std::string out;
        while (out.size() < bytes)
            out += s;
        return out.substr(0, bytes);
    };
    // The buffer leaves 1023 bytes for text. Byte 1023 is the second of a two-byte character, so
    // the cut backs off to 1022; three-byte characters end exactly there (341 x 3); four-byte ones
    // back off three bytes to 1020. Stray continuation bytes offer no lead byte within four steps,
    // so the cut stays at 1023.
    const std::vector<row> rows = {
        {"short", "Speakers", 8},
        {"exactly the room", std::string(1023, 'a'), 1023},
        {"1500 ASCII bytes", std::string(1500, 'a'), 1023},
        {"two-byte characters", repeat(e_acute, 1500), 1022},
        {"three-byte characters", repeat(euro, 1500), 1023},
        {"four-byte characters", repeat(clef, 1500), 1020},
        {"stray continuation bytes", std::string(1500, '\x80'), 1023},
    };
    for (const row& r : rows) {
        char out[au::name_capacity];
        // Filled with a non-zero byte, so that a missing terminator cannot pass for one already
        // there.
        std::memset(out, 'x', sizeof out);
        const size_t n = au::copy_name(out, sizeof out, r.in.c_str());
        EXPECT_EQ(n, r.expected) << r.what;
        EXPECT_EQ(std::strlen(out), n) << r.what;
        EXPECT_EQ(std::memcmp(out, r.in.data(), n), 0) << r.what;
    }
    char small[4];
    // Four bytes and a terminator do not fit in four: the cut at 3 would split the last character,
    // so only "ab" stays.
    EXPECT_EQ(au::copy_name(small, sizeof small, "ab\xC3\xA9"), 2u);
    // Null counts as empty text and still writes the terminator over the earlier "ab".
    EXPECT_EQ(au::copy_name(small, sizeof small, nullptr), 0u);
    EXPECT_STREQ(small, "");
}

} // namespace
