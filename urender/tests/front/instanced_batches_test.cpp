// The picture of the instanced-batch benchmark's scene (bench/urender/instance_scene.h): the 300
// copies drawn by the grouping drawer show with the instancing technique and without it, and a frame
// that records none shows none, so the benchmark's timings measure copies that reach the target.
#include <gtest/gtest.h>

#include "bench/urender/instance_scene.h"
#include "urender/settings/render_services.h"

namespace {

struct instanced_batches_services : render_services {
    uint8_t rendering = 0;
    uint32_t after_load = 0;
    const char* command_line() override { return nullptr; }
    uint32_t processor_word() override { return 0; }
    uint32_t engine_state() override { return render_engine_running; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return &rendering; }
    uint32_t* frames_after_load() override { return &after_load; }
};

struct instanced_batches_case {
    const char* name;
    bool records;
    bool instancing;
    bool boxes_shown;
};

class instanced_batches_picture : public testing::TestWithParam<instanced_batches_case> {};

TEST_P(instanced_batches_picture, showsTheCopiesItRecords) {
    const instanced_batches_case& c = GetParam();
    instanced_batches_services services;
    render_set_services(&services);
    {
        instance_bench::instance_scene s;
        ASSERT_TRUE(s.ok);
        s.start_frame();
        if (c.records) s.record(c.instancing);
        s.end_frame();
        EXPECT_EQ(s.picture_shows_boxes(), c.boxes_shown);
    }
    render_set_services(nullptr);
    g_render_options = render_options{};
    render_front_end()->apply_options();
}

const instanced_batches_case instanced_batches_cases[] = {
    {"instanced", true, true, true},
    {"per_copy", true, false, true},
    {"nothing_recorded", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(cases, instanced_batches_picture, testing::ValuesIn(instanced_batches_cases),
                         [](const testing::TestParamInfo<instanced_batches_case>& i) {
                             return i.param.name;
                         });

} // namespace
