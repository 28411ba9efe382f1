// The sky box as recorded: the effect's "sky" technique and one draw of the box's twelve
// triangles, or nothing at all when the effect, its technique or a sky is missing.
#include "urender/lighting/sky_renderer.h"

#include <gtest/gtest.h>

#include <vector>

#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"
#include "urender/textures/textures.h"

using namespace render_fake;

namespace {

struct sky_box : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    textures tx; // no device: a sky's cube has nowhere to stream
    effect fx;
    effect_technique* other = nullptr;
    effect_technique* sky = nullptr;

    void SetUp() override {
        other = fx.add_technique("normal", pass_state_block{});
        sky = fx.add_technique("sky", pass_state_block{});
    }
    // A shader instance over the effect with the named techniques, in order.
    ref_ptr<shader_instance> instance(std::initializer_list<const char*> names) {
        ref_ptr<shader_instance> s{new shader_instance};
        for (const char* n : names) {
            shader_technique t;
            t.name = str_shared(n);
            t.technique = std::string(n) == "sky" ? sky : other;
            s->techniques.push_back(t);
        }
        return s;
    }
    // The opcodes recorded since the start, and the primitives the plain draws asked for.
    std::vector<uint32_t> ops(uint32_t* primitives) const {
        std::vector<uint32_t> out;
        *primitives = 0;
        const uint32_t* b = list.buffer();
        for (uint32_t i = 0; i < list.position();) {
            if (b[i] == rcmd_pad_word) {
                ++i;
                continue;
            }
            const uint32_t op = b[i] - rcmd_base;
            if (op >= uint32_t(rcmd_opcode_count) || rcmd_payload_words[op] < 0) break;
            if (op == rcmd_draw) *primitives += rcmd_draw_count(b[i + 1]);
            out.push_back(op);
            i += 1 + uint32_t(rcmd_payload_words[op]);
        }
        return out;
    }
};

TEST_F(sky_box, drawsTheBoxWithTheSkyTechniqueOnceASkyIsSet) {
    sky_renderer r;
    ref_ptr<shader_instance> s = instance({"normal", "sky"});
    EXPECT_FALSE(r.draw_sky(list, s.get())) << "no sky yet";
    uint32_t primitives = 0;
    EXPECT_TRUE(ops(&primitives).empty());
    ASSERT_TRUE(r.set_sky("sky\\overcast", tx));
    EXPECT_STREQ(r.sky(), "sky\\overcast");
    ASSERT_TRUE(r.draw_sky(list, s.get()));
    const std::vector<uint32_t> recorded = ops(&primitives);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.front(), uint32_t(rcmd_set_effect));
    EXPECT_EQ(recorded.back(), uint32_t(rcmd_draw));
    EXPECT_EQ(primitives, sky_renderer::box_vertices / 3);
    // The technique recorded is the sky's, by its index in the instance.
    const uint32_t* b = list.buffer();
    for (uint32_t i = 0; i < list.position(); ++i)
        if (b[i] == rcmd_word(rcmd_set_effect)) {
            EXPECT_EQ(rcmd_handle(b + i + 1), uint64_t(uintptr_t(s.get())));
            EXPECT_EQ(b[i + 3], 1u);
            break;
        }
    EXPECT_EQ(r.draws(), 1u);
}

TEST_F(sky_box, recordsNothingWithoutAnEffectOrItsSkyTechnique) {
    sky_renderer r;
    ASSERT_TRUE(r.set_sky("sky\\clear_day", tx));
    ref_ptr<shader_instance> without = instance({"normal", "simple"});
    EXPECT_FALSE(r.draw_sky(list, nullptr));
    EXPECT_FALSE(r.draw_sky(list, without.get()));
    uint32_t primitives = 0;
    EXPECT_TRUE(ops(&primitives).empty());
    EXPECT_EQ(r.draws(), 0u);
}

} // namespace
