// The sky sprite and the lightning object as command words.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/effects/sky_objects.h"
#include "urender/models/visual.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"

using namespace render_fake;

namespace {

// The payload points into the list's own buffer and is not a copy, so it may be read only while
// that buffer stays as it is.
struct word_command {
    uint32_t op;
    const uint32_t* payload;
};

// Splits a recorded list into commands. A pad word is one step; a draw_indexed at index 10 with
// four payload words puts the next command at 15.
std::vector<word_command> commands(const render_cmd_list& list) {
    std::vector<word_command> out;
    const uint32_t* b = list.buffer();
    for (uint32_t i = 0; i < list.position();) {
        if (b[i] == rcmd_pad_word) {
            ++i;
            continue;
        }
        const uint32_t op = b[i] - rcmd_base;
        // The subtraction is unsigned, so a word below the base wraps to a huge number and fails
        // the first test, which also guards the table lookup. A negative entry gives no length to
        // step by, so the walk ends there.
        if (op >= rcmd_opcode_count || rcmd_payload_words[op] < 0) break;
        out.push_back({op, b + i + 1});
        i += 1 + uint32_t(rcmd_payload_words[op]);
    }
    return out;
}

float as_float(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Members are destroyed in reverse: the list and the rbackend go first, then scope restores
// g_backend, and only then does the device it pointed to go.
struct effect_objects : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    effect_camera cam;
    ref_ptr<shader_instance> flare{new shader_instance}, flare_fade{new shader_instance},
        sky{new shader_instance};

    // A pointer fills two payload words; its bytes are copied because a word buffer promises only
    // four-byte alignment.
    const void* effect_of(const word_command& w) const {
        uint64_t h = 0;
        std::memcpy(&h, w.payload, 8);
        return reinterpret_cast<const void*>(uintptr_t(h));
    }
};

struct target : ref_object {};

} // namespace

TEST_F(effect_objects, skySpriteDrawsBehindTheSceneAndNothingWithoutAnEffect) {
    sky_sprite s;
    s.size = 0.05f;
    const uint32_t before = list.position();
    EXPECT_FALSE(s.draw(list, cam));
    EXPECT_EQ(list.position(), before);
    s.effect = sky;
    ASSERT_TRUE(s.draw(list, cam));
    std::vector<float> depth_ranges;
    int draws = 0;
    for (const word_command& w : commands(list)) {
        if (w.op == rcmd_set_viewport) {
            depth_ranges.push_back(as_float(w.payload[4]));
            depth_ranges.push_back(as_float(w.payload[5]));
        }
        if (w.op == rcmd_draw_indexed) {
            ++draws;
            EXPECT_EQ(rcmd_draw_count(w.payload[0]), 2u);
            EXPECT_EQ(w.payload[2], 4u);
        }
        if (w.op == rcmd_set_effect) {
            EXPECT_EQ(effect_of(w), sky.get());
        }
    }
    EXPECT_EQ(draws, 1);
    // Two viewports are expected: one squeezes depth into the far end, the next gives back the
    // full range for whatever is drawn later.
    EXPECT_EQ(depth_ranges, (std::vector<float>{0.99999f, 1.0f, 0.0f, 1.0f}));
}

TEST_F(effect_objects, lightningGlowsFadeOnlyWhileTheirObjectLives) {
    lightning_object l;
    l.flare = flare;
    l.flare_fade = flare_fade;
    const uint32_t before = list.position();
    EXPECT_FALSE(l.draw(list, cam));
    EXPECT_EQ(list.position(), before) << "no bolts: not even the projection";

    ref_ptr<target> alive(new target);
    lightning_bolt bolts[2];
    // This target outlives the draw; the second loses its last local reference at the end of the
    // inner block, so its bolt must find it gone.
    bolts[0].attached.set_object(alive.get());
    {
        ref_ptr<target> gone(new target);
        bolts[1].attached.set_object(gone.get());
    }
    l.set_bolts(bolts, 2);
    ASSERT_TRUE(l.draw(list, cam));
    std::vector<const void*> glows;
    int projections = 0;
    for (const word_command& w : commands(list)) {
        if (w.op == rcmd_set_effect && (effect_of(w) == flare.get() || effect_of(w) == flare_fade.get()))
            glows.push_back(effect_of(w));
        projections += w.op == rcmd_set_projection;
    }
    // Two glows per bolt, in bolt order: bolt 0 has a living target and takes flare_fade, bolt 1
    // takes flare.
    EXPECT_EQ(glows,
              (std::vector<const void*>{flare_fade.get(), flare_fade.get(), flare.get(), flare.get()}));
    EXPECT_EQ(projections, 2) << "the lightning's own, then the frame's again";
}
