// Recording into the command list: alignment of matrix payloads, the room check, techniques and
// pass data, and the dynamic data (staging, direct mappings, wraps), executed by the recording
// device in serial mode and through the backend thread.
#include "testing/log_recorder.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/scene/lighting/ambient_constant.h"
#include "urender/scene/lighting/level_environment.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/shader_instance.h"
#include "urender/settings/render_names.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace render_fake;

namespace {

struct cmd_list_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
};

matrix numbered(float base) {
    matrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = base + float(r * 4 + c);
    return m;
}

TEST_F(cmd_list_fixture, sixteenFloatPayloadsStartOnSixteenBytes) {
    list.set_view_matrix(numbered(0)); // at word 0: three pads, the opcode at word 3
    const uint32_t* b = list.buffer();
    EXPECT_EQ(b[0], rcmd_pad_word);
    EXPECT_EQ(b[1], rcmd_pad_word);
    EXPECT_EQ(b[2], rcmd_pad_word);
    EXPECT_EQ(b[3], rcmd_word(rcmd_set_view));
    EXPECT_EQ(rcmd_bits_float(b[4]), 0.0f);
    EXPECT_EQ(rcmd_bits_float(b[19]), 15.0f);
    EXPECT_EQ(list.position(), 20u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b + 4) % 16, 0u);

    list.draw(4, 0, 1); // 20..22: the next matrix opcode lands on 23 with no pad
    list.set_projection_matrix(numbered(100));
    EXPECT_EQ(b[23], rcmd_word(rcmd_set_projection));
    EXPECT_EQ(rcmd_bits_float(b[24]), 100.0f);

    // The constant matrix has its number before the block: opcode at 4k + 2.
    list.set_constant_matrix(nullptr);
    EXPECT_EQ(b[40], rcmd_pad_word);
    EXPECT_EQ(b[41], rcmd_pad_word);
    EXPECT_EQ(b[42], rcmd_word(rcmd_set_constant_matrix));
    EXPECT_EQ(b[43], 13u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b + 44) % 16, 0u);
}

TEST_F(cmd_list_fixture, worldIsWrittenTransposedAndProductsFollow) {
    matrix view = matrix::identity();
    view.m[3][0] = 5.0f; // a translation
    list.set_view_matrix(view);
    matrix world = numbered(1);
    world.m[0][3] = world.m[1][3] = world.m[2][3] = 0.0f;
    world.m[3][3] = 1.0f;
    const uint32_t start = list.position();
    list.set_world(world);
    const uint32_t* b = list.buffer() + start;
    EXPECT_EQ(b[3], rcmd_word(rcmd_set_world));
    // Row r of the payload is column r of the matrix.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(rcmd_bits_float(b[4 + r * 4 + c]), world.m[c][r]) << r << "," << c;
    EXPECT_FLOAT_EQ(list.world_view().m[3][0], world.m[3][0] + 5.0f);
    EXPECT_FLOAT_EQ(list.world_view().m[1][1], world.m[1][1]);
}

TEST_F(cmd_list_fixture, aCommandEndingAtTheLastWordSubmitsFirst) {
    list.reserve_words(8186); // filled with whatever: the device skips nothing it is not given
    uint32_t* b = const_cast<uint32_t*>(list.buffer());
    for (uint32_t i = 0; i < 8186; ++i)
        b[i] = rcmd_pad_word;
    b[0] = rcmd_word(rcmd_dispatch), b[1] = 1, b[2] = 2, b[3] = 3;
    device.take();
    // Six words from 8186 would end at 8191, where the end word must go.
    list.set_streams(8, list.dynamic_buffer_handle(), nullptr);
    EXPECT_EQ(b[8186], rcmd_end_word);
    EXPECT_EQ(list.position(), 6u); // the buffer came back (serial) and holds the new command
    EXPECT_EQ(b[0], rcmd_word(rcmd_set_streams));
    EXPECT_EQ(device.take(), std::vector<std::string>{"dispatch 1 2 3"});

    // Submitting an empty buffer does nothing; the next submit runs the stream command.
    list.submit();
    list.submit();
    EXPECT_EQ(device.take(), std::vector<std::string>{"set_streams 8 900 0"});
}

TEST_F(cmd_list_fixture, missingTechniqueWritesMinusOneAndNoPassData) {
    shader_instance effect;
    effect.techniques.resize(2);
    effect.techniques[0].name = str_shared("zpass");
    effect.techniques[1].name = str_shared("normal");
    auto* pass = reinterpret_cast<texture_binding_set*>(&device.constants[0]);
    effect.techniques[1].binding_set = pass;

    list.set_effect(&effect, "shadow");
    list.set_effect(&effect, "normal");
    list.set_effect(&effect, nullptr); // technique 0, which has no pass data
    const uint32_t* b = list.buffer();
    ASSERT_EQ(list.position(), 16u);
    EXPECT_EQ(b[0], rcmd_word(rcmd_set_effect));
    EXPECT_EQ(rcmd_handle(b + 1), uint64_t(uintptr_t(&effect)));
    EXPECT_EQ(b[3], 0xFFFFFFFFu);
    EXPECT_EQ(b[4], rcmd_word(rcmd_set_effect));
    EXPECT_EQ(b[7], 1u);
    EXPECT_EQ(b[8], rcmd_word(rcmd_set_pass_data));
    EXPECT_EQ(rcmd_handle(b + 9), uint64_t(uintptr_t(pass)));
    EXPECT_EQ(rcmd_bits_float(b[11]), 20.0f);
    EXPECT_EQ(b[12], rcmd_word(rcmd_set_effect));
    EXPECT_EQ(b[15], 0u);
}

TEST_F(cmd_list_fixture, stagedDataReachesTheDynamicBufferAsOneRange) {
    uint32_t first = 99;
    auto* p = static_cast<uint8_t*>(list.reserve_data(3, 12, &first));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(first, 0u);
    std::memset(p, 0x11, 36);
    list.commit_data(3, 12);
    auto* q = static_cast<uint8_t*>(list.reserve_data(2, 8, &first));
    EXPECT_EQ(first, 5u); // 36 rounded up to the stride: 40 = 5 x 8
    std::memset(q, 0x22, 16);
    list.commit_data(2, 8);
    EXPECT_EQ(device.dynamic.maps, 0); // nothing reached the device yet
    list.draw(4, 0, 1);
    list.submit();
    EXPECT_EQ(device.dynamic.bytes[0], 0x11);
    EXPECT_EQ(device.dynamic.bytes[35], 0x11);
    EXPECT_EQ(device.dynamic.bytes[40], 0x22);
    EXPECT_EQ(device.dynamic.bytes[55], 0x22);
    EXPECT_EQ(device.dynamic.bytes[56], 0xAB); // untouched
    EXPECT_EQ(list.range_start(), 64u);        // closed and rounded to 16
    EXPECT_EQ(list.range_end(), 64u);
}

TEST_F(cmd_list_fixture, reservationsOfStagingSizeGoStraightToTheDeviceAndCommitRoundsToSixteen) {
    uint32_t first = 0;
    // One byte below the limit stays in staging.
    ASSERT_NE(list.reserve_data(1, 4, &first), nullptr);
    list.commit_data(1, 4);
    EXPECT_EQ(device.dynamic.maps, 0);

    // 2730 x 12 = 32760 is at or above 0x8000 - 12: the direct path.
    auto* p = static_cast<uint8_t*>(list.reserve_data(2730, 12, &first));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(first, 2u); // the staged range closed at 16, rounded up to the stride: 24
    EXPECT_EQ(p, device.dynamic.bytes.data() + 24);
    EXPECT_EQ(device.dynamic.maps, 2); // the closed range's write, then the direct mapping
    // The mapping holds the device lock until the commit.
    bool other_got_it = true;
    std::thread([&] { other_got_it = render_lock(render_lock_rbackend).try_lock(); }).join();
    EXPECT_FALSE(other_got_it);
    list.commit_data(2730, 12);
    EXPECT_EQ(list.range_end(), 32784u); // (24 + 32760 + 15) rounded down to 16
    EXPECT_EQ(list.range_start(), 32784u);
    std::thread([&] {
        other_got_it = render_lock(render_lock_rbackend).try_lock();
        if (other_got_it) render_lock(render_lock_rbackend).unlock();
    }).join();
    EXPECT_TRUE(other_got_it);

    // Exactly 0x8000 - stride also goes direct.
    ASSERT_NE(list.reserve_data(2047, 16, &first), nullptr);
    EXPECT_EQ(device.dynamic.maps, 3);
    list.commit_data(2047, 16);
}

TEST_F(cmd_list_fixture, aReservationOfOneMegabyteIsRefused) {
    test_support::log_recorder log;
    uint32_t first = 7;
    EXPECT_EQ(list.reserve_data(0x10000, 16, &first), nullptr);
    EXPECT_EQ(list.reserve_data(4, 0, &first), nullptr);
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(list.position(), 0u);
    EXPECT_EQ(list.range_end(), 0u);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "! [render] reserve_data: 65536 x 16 bytes do not fit the dynamic buffer");
}

// Fills the dynamic buffer close to its end with staged ranges.
void fill_to_end(render_cmd_list& list) {
    uint32_t first;
    for (int i = 0; i < 34; ++i) {
        ASSERT_NE(list.reserve_data(0x7800 / 16, 16, &first), nullptr);
        list.commit_data(0x7800 / 16, 16);
        list.close_data_range();
    }
    ASSERT_GT(list.range_end(), 0x100000u - 0x8000u);
}

TEST_F(cmd_list_fixture, passingTheEndWrapsToOffsetZero) {
    fill_to_end(list);
    list.draw(4, 7, 1);
    device.take();
    const int discards = device.dynamic.discards;
    uint32_t first = 99;
    ASSERT_NE(list.reserve_data(0x7800 / 16, 16, &first), nullptr);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(device.dynamic.discards, discards + 1);
    EXPECT_EQ(device.take(), std::vector<std::string>{"draw 4 7 1"}); // submitted before the wrap
    list.commit_data(0x7800 / 16, 16);

    // A direct reservation that passes the end wraps as well (a new frame first: a fresh cycle).
    list.begin_cycle();
    fill_to_end(list);
    ASSERT_NE(list.reserve_data(0x9000 / 16, 16, &first), nullptr);
    EXPECT_EQ(first, 0u);
    list.commit_data(0x9000 / 16, 16);
    EXPECT_EQ(list.range_end(), 0x9000u);
}

TEST_F(cmd_list_fixture, fullscreenTriangleCoversTheScreen) {
    list.draw_fullscreen_triangle();
    list.submit();
    EXPECT_EQ(device.take(), (std::vector<std::string>{"set_streams 8 900 0", "draw 4 0 1"}));
    float v[9];
    std::memcpy(v, device.dynamic.bytes.data(), sizeof v);
    const float want[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v[i], want[i]);
}

TEST(render_cmd_list, screenProjectionMapsPixelsToClipSpace) {
    matrix m;
    render_cmd_list::screen_projection(m, 800, 600);
    const vec4f p = {800, 600, 0, 1};
    const float x = p.x * m.m[0][0] + p.w * m.m[3][0];
    const float y = p.y * m.m[1][1] + p.w * m.m[3][1];
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(y, -1.0f);
    EXPECT_FLOAT_EQ(m.m[3][0], -1.0f);
    EXPECT_FLOAT_EQ(m.m[3][1], 1.0f);
}

// The same recording through the backend thread: ranges, buffers and the wrap's wait arrive in order.
TEST(render_cmd_list_threaded_mt, buffersAndRangesArriveInOrderAndTheWrapWaits) {
    fake_backend device;
    device_scope scope(&device);
    rbackend backend;
    backend.start_mode(false);
    {
        render_cmd_list list(backend);
        for (int i = 0; i < 3000; ++i) // several buffers' worth
            list.draw(4, uint32_t(i), 1);
        fill_to_end(list);
        uint32_t first = 9;
        ASSERT_NE(list.reserve_data(0x7800 / 16, 16, &first), nullptr);
        EXPECT_EQ(first, 0u);
        // The wrap waited: everything recorded before it has run.
        const std::vector<std::string> calls = device.take();
        ASSERT_EQ(calls.size(), 3000u);
        EXPECT_EQ(calls.front(), "draw 4 0 1");
        EXPECT_EQ(calls.back(), "draw 4 2999 1");
        list.commit_data(0x7800 / 16, 16);
        list.submit();
        backend.flush_and_wait();
    }
    backend.stop();
    EXPECT_FALSE(backend.thread_running());
    EXPECT_EQ(backend.free_buffers(), 32u); // every buffer came back
}

} // namespace

namespace {

// The ambient constant: its words and values, plain and mixed, with each colour set.
TEST_F(cmd_list_fixture, ambientConstantsRecordTheEnvironmentsColour) {
    level_environment_colors env;
    env.ambient[0] = 0.2f;
    env.ambient[1] = 0.0005f; // below the floor
    env.ambient[2] = -1.0f;
    env.default_w = 0.7f;
    env.first[0] = {1, 2, 3, 50};
    env.first[1] = {4, 5, 6, 50};
    env.first[2] = {8, 8, 8, 50};
    env.second_ab = {10, 20, 30, 50};
    env.second_c = {4, 4, 4, 9};
    const float scale = r_lumscale_amb;
    r_lumscale_amb = 2.0f;
    struct ambient_case {
        const level_environment_colors* environment;
        uint8_t set_flag;
        bool mixed;
        float w;
        vec4f expected;
    } cases[] = {
        {&env, 0, false, 0.3f, {0.4f, 0.002f, 0.002f, 0.3f}},
        {&env, 0, false, -1.0f, {0.4f, 0.002f, 0.002f, 0.7f}},
        {&env, 0, false, std::nanf(""), {0.4f, 0.002f, 0.002f, 0.7f}},
        {nullptr, 0, false, -1.0f, {0.002f, 0.002f, 0.002f, 0.0f}},
        {&env, 0, true, 0, {4.9f, 5.502f, 6.502f, 0.7f}},
        {&env, 1, true, 0, {11.4f, 21.002f, 31.002f, 0.7f}},
    };
    for (const ambient_case& c : cases) {
        env.set_flag = c.set_flag;
        g_level_environment = c.environment;
        const uint32_t at = list.position();
        if (c.mixed)
            record_ambient_constant_mixed(list);
        else
            EXPECT_FLOAT_EQ(record_ambient_constant(list, c.w), c.expected.w);
        const uint32_t* b = list.buffer() + at;
        EXPECT_EQ(list.position(), at + 6);
        EXPECT_EQ(b[0], rcmd_word(rcmd_set_constant_vector));
        EXPECT_EQ(b[1], 9u);
        const float want[4] = {c.expected.x, c.expected.y, c.expected.z, c.expected.w};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(rcmd_bits_float(b[2 + i]), want[i], 1e-5f)
                << "case " << (&c - cases) << " lane " << i;
    }
    g_level_environment = nullptr;
    r_lumscale_amb = scale;
}

} // namespace
