// What the shell hands the renderer: the command line, the processor count, the engine state, the
// task pool and the turn-around counter, read through the renderer's hooks.
#include "engine/shell/cengine.h"
#include "engine/shell/render_glue.h"
#include "engine/startup/core_globals.h"
#include "urender/front/crender.h"
#include "urender/settings/render_services.h"
#include "urender/video/video_player.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(render_glue, theRendererReadsTheEnginesOwnValues) {
    const uint32_t word = g_core.processor_word;
    const uint32_t state = g_engine.state.load();
    render_glue_install();

    g_core.processor_word = (6u << 2) | 2u;
    EXPECT_EQ(render_processor_count(), 6u);
    // Options count beside "-map" only: without it the line is " -map 000".
    command_line_set_raw("\"game\" -backend_serial");
    EXPECT_FALSE(render_command_line_has("-backend_serial"));
    command_line_set_raw("\"game\" -map 000 -backend_serial");
    EXPECT_TRUE(render_command_line_has("-backend_serial"));
    g_engine.state.store(engine_state_running);
    EXPECT_EQ(render_engine_state(), render_engine_running);
    EXPECT_EQ(render_tasks(), &g_engine.tasks);
    EXPECT_EQ(render_rendering_flag(), &g_engine.window.rendering);
    EXPECT_EQ(render_frames_after_load(), &g_engine.frames_after_load);
    g_engine.turn_around_total = 8;
    EXPECT_EQ(render_turn_around_counter(), &g_engine.turn_around_counter);
    EXPECT_EQ(render_turn_around_total(), 8u);
    EXPECT_EQ(render_warmup_frames(), &g_engine.warmup_frames);
    g_engine.turn_around_total = 0;

    g_core.processor_word = word;
    g_engine.state.store(state);
    command_line_set_raw("");
}

// The player asks from its threads; the engine's pause stack changes in the main loop's frame only.
TEST(render_glue, theVideoPauseReachesTheEngineInTheFrame) {
    crender& front = *render_front_end();
    render_glue_install_video(front);
    video_host& host = front.videos().host();
    const size_t before = g_engine.pause_count();
    host.push_pause("play_video");
    EXPECT_EQ(g_engine.pause_count(), before) << "not before the frame";
    render_glue_video_pauses();
    EXPECT_EQ(g_engine.pause_count(), before + 1);
    EXPECT_TRUE(g_engine.is_paused());
    host.pop_pause("play_video");
    render_glue_video_pauses();
    EXPECT_EQ(g_engine.pause_count(), before);
    // A video that came and went between two frames leaves the stack as it was.
    host.push_pause("play_video");
    host.pop_pause("play_video");
    render_glue_video_pauses();
    EXPECT_EQ(g_engine.pause_count(), before);
    front.videos().set_host(nullptr);
}

// The player of an async video runs the engine's frame timer and names the engine's campaigns.
TEST(render_glue, theVideoHostStepsTheTimerAndNamesTheCampaigns) {
    crender& front = *render_front_end();
    render_glue_install_video(front);
    video_host& host = front.videos().host();
    const uint32_t real = g_engine.timer.real_ms;
    const uint64_t counter = g_engine.timer.last_counter;
    host.async_frame_step();
    EXPECT_NE(g_engine.timer.last_counter, counter) << "the timer read its counter";
    EXPECT_GE(g_engine.timer.real_ms, real);
    const std::string marker = g_core.campaign_marker;
    g_core.campaign_marker = "ul_te";
    EXPECT_STREQ(host.installed_marker(), "ul_te");
    EXPECT_STREQ(host.campaign_id(), "ul_te");
    g_core.campaign_marker = marker;
    front.videos().set_host(nullptr);
}

} // namespace
