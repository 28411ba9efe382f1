// The light volumes of bounced sunlight: the box placed in whole cells ahead of the camera, the
// fill's pattern by the console variable or the slot, the merge's bindings and shifts of the older
// slots, and what one frame records: the slot cleared and filled into its own volumes, the merge
// into the accumulation volumes, the box left for the readers.
#include "core/console/console.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/lighting/gi_volumes.h"
#include "urender/lighting/screen_pass_set.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"
#include "urender/textures/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace render_fake;

namespace {

TEST(gi_volume_box, theBoxLiesInWholeCellsAheadOfTheCamera) {
    const struct {
        vec3f position, direction;
        float scale;
        vec3f min, max;
    } rows[] = {
        // At the origin along +x: p.x = 48 x 0.33 / 1.5 = 10.56, n.x = 10, x from 15.75 - 24.
        {{0, 0, 0}, {1, 0, 0}, 1.0f, {-8.25f, -11.25f, -23.25f}, {39.75f, 12.75f, 24.75f}},
        // Twice the size: 96 x 48 x 96 in cells of 3.
        {{0, 0, 0}, {1, 0, 0}, 2.0f, {-16.5f, -22.5f, -46.5f}, {79.5f, 25.5f, 49.5f}},
        // Looking down: -24 x 0.33 / 1.5 = -5.28 rounds down to -6 cells, the centre at -8.25.
        {{0, 0, 0}, {0, -1, 0}, 1.0f, {-23.25f, -20.25f, -23.25f}, {24.75f, 3.75f, 24.75f}},
    };
    for (const auto& r : rows) {
        const gi_box b = gi_volume_box(r.position, r.direction, r.scale, 0.33f);
        EXPECT_FLOAT_EQ(b.min.x, r.min.x) << r.scale;
        EXPECT_FLOAT_EQ(b.min.y, r.min.y) << r.scale;
        EXPECT_FLOAT_EQ(b.min.z, r.min.z) << r.scale;
        EXPECT_FLOAT_EQ(b.max.x, r.max.x) << r.scale;
        EXPECT_FLOAT_EQ(b.max.y, r.max.y) << r.scale;
        EXPECT_FLOAT_EQ(b.max.z, r.max.z) << r.scale;
        EXPECT_EQ(b.min.w, 0.0f);
        EXPECT_EQ(b.max.w, 0.0f);
    }
}

TEST(gi_volume_box, aMoveUnderACellKeepsTheBoxAndAWholeCellMovesItByOne) {
    const gi_box a = gi_volume_box({0.1f, 0, 0}, {0, 0, 1}, 1.0f, 0.0f);
    const gi_box b = gi_volume_box({1.4f, 0.7f, 1.4f}, {0, 0, 1}, 1.0f, 0.0f);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    const gi_box c = gi_volume_box({1.6f, 0, 0}, {0, 0, 1}, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(c.min.x - a.min.x, 1.5f);
    EXPECT_FLOAT_EQ(c.max.x - c.min.x, 48.0f);
}

TEST(gi_volumes_choice, aPatternForcesTheFillsVariationAndNoneCyclesWithTheSlot) {
    for (uint32_t slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(gi_construct_variation(0, slot), slot);
        for (int32_t p = 1; p <= 4; ++p)
            EXPECT_EQ(gi_construct_variation(p, slot), uint32_t(p - 1)) << p << " " << slot;
    }
}

TEST(gi_volumes_choice, eachMergeBindsItsOwnSlotThenTheThreeBeforeIt) {
    const struct {
        uint32_t v;
        const char* slots; // a, b, c, d
    } rows[] = {{0, "0321"}, {1, "1032"}, {2, "2103"}, {3, "3210"}};
    for (const auto& r : rows) {
        std::string want;
        const char* suffix[4] = {"", "0", "1", "2"};
        for (int k = 0; k < 4; ++k)
            for (const char* c : {"r", "g", "b"})
                want +=
                    std::string(want.empty() ? "" : "/") + "t_sh" + c + suffix[k] + "=$gi_" + c + r.slots[k];
        EXPECT_EQ(gi_merge_defines(r.v), want) << r.v;
    }
}

TEST(gi_volumes_choice, anOlderSlotIsShiftedByItsBoxesDistanceInTextureUnits) {
    gi_box now, before;
    now.min = {3.0f, -1.5f, 0.0f, 0.0f};
    before.min = {0.0f, 0.0f, 4.5f, 0.0f};
    const vec4f o = gi_slot_offset(now, before, 1.0f);
    EXPECT_FLOAT_EQ(o.x, 3.0f / 48.0f);
    EXPECT_FLOAT_EQ(o.y, -1.5f / 24.0f);
    EXPECT_FLOAT_EQ(o.z, -4.5f / 48.0f);
    EXPECT_EQ(o.w, 0.0f);
}

TEST(gi_volumes_choice, theMergeReadsTheSlotsFilledSinceTheRingLastStarted) {
    struct step {
        uint32_t written, last, frame, want;
    };
    const step steps[] = {
        {0x0, 0, 5, 0x2},           // the first fill: its own slot alone
        {0x2, 5, 6, 0x6},           // the next frame adds its slot
        {0x6, 6, 6, 0x6},           // the same frame again keeps the ring
        {0xF, 7, 8, 0xF},           // a full ring stays full
        {0x6, 6, 9, 0x2},           // a frame without a fill: the older light is of another moment
        {0x6, 9, 3, 0x8},           // a counter that went back starts over too
        {0x8, 0xFFFFFFFFu, 0, 0x9}, // the counter's wrap is the next frame
    };
    for (const step& s : steps)
        EXPECT_EQ(gi_written_after(s.written, s.last, s.frame), s.want) << s.written << " " << s.frame;

    gi_box boxes[4];
    for (uint32_t k = 0; k < 4; ++k)
        boxes[k].min = {float(k) * 1.5f, 0.0f, 0.0f, 0.0f};
    vec4f rows[3];
    // Slot 2 filled now with slot 1 before it; slots 0 and 3 hold nothing.
    gi_merge_rows(boxes, 0x6, 6, 1.0f, rows);
    const float weights[3] = {1.0f, 0.0f, 0.0f}; // slots 1, 0, 3
    const uint32_t older[3] = {1, 0, 3};
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(rows[k].w, weights[k]) << k;
        EXPECT_FLOAT_EQ(rows[k].x, gi_slot_offset(boxes[2], boxes[older[k]], 1.0f).x) << k;
    }
}

// A host whose effects have the "construct" technique (or none when `effects` is off).
struct volume_host final : screen_pass_host {
    render_cmd_list& list;
    bool effects = true;
    std::map<std::string, ref_ptr<texture>> named;
    std::vector<std::string> volumes, effect_names;
    std::vector<ref_ptr<shader_instance>> made_effects;
    explicit volume_host(render_cmd_list& l) : list(l) {}
    texture* object(const std::string& name) {
        ref_ptr<texture>& t = named[name];
        if (!t) t = ref_ptr<texture>(new texture);
        return t.get();
    }
    ref_ptr<texture> screen_target(const char* name, uint32_t, uint32_t) override {
        return ref_ptr<texture>(object(name));
    }
    ref_ptr<texture> screen_texture(const char* name, uint32_t, uint32_t, uint32_t, int32_t,
                                    const void*) override {
        return ref_ptr<texture>(object(name));
    }
    ref_ptr<texture> screen_volume(const char* name, uint32_t format, uint32_t w, uint32_t h,
                                   uint32_t d) override {
        volumes.push_back(std::string(name) + " " + std::to_string(format) + " " + std::to_string(w) + "x" +
                          std::to_string(h) + "x" + std::to_string(d));
        return ref_ptr<texture>(object(name));
    }
    texture* screen_named(const char* name) override { return object(name); }
    shader_instance* screen_effect(const char* name, const char* bindings) override {
        effect_names.push_back(std::string(name) + " " + bindings);
        if (!effects) return nullptr;
        auto* s = new shader_instance;
        shader_technique t;
        t.name = str_shared("construct");
        s->techniques.push_back(t);
        made_effects.push_back(ref_ptr<shader_instance>(s));
        s->add_ref(); // the caller's reference, beside the host's
        return s;
    }
    const shader_instance* screen_combine() override { return nullptr; }
    const shader_instance* screen_ssao() override { return nullptr; }
    render_cmd_list& screen_commands() override { return list; }
    screen_pass_inputs screen_inputs() override { return {}; }
    void screen_viewport(uint32_t, uint32_t) override {}
    matrix screen_projection() override { return matrix::identity(); }
    void screen_hud() override {}
    std::string name_of(uint64_t handle) const {
        if (!handle) return "-";
        for (const auto& [n, t] : named)
            if (uint64_t(uintptr_t(t.get())) == handle) return n;
        return "?";
    }
};

struct volume_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    volume_host host{list};

    // Binds by name, clears, draws (with their triangles) and the box rows written to gi_bbox.
    std::vector<std::string> words(uint32_t from) const {
        std::vector<std::string> out;
        const uint32_t* b = list.buffer();
        for (uint32_t i = from; i < list.position();) {
            if (b[i] == rcmd_pad_word) {
                ++i;
                continue;
            }
            const uint32_t op = b[i] - rcmd_base;
            if (op == rcmd_set_targets) {
                out.push_back("targets " + host.name_of(rcmd_handle(b + i + 1)) + " " +
                              host.name_of(rcmd_handle(b + i + 3)) + " " +
                              host.name_of(rcmd_handle(b + i + 5)) + " / " +
                              host.name_of(rcmd_handle(b + i + 7)));
            } else if (op == rcmd_clear_color) {
                out.push_back("clear");
            } else if (op == rcmd_draw) {
                out.push_back("draw " + std::to_string(rcmd_draw_count(b[i + 1])));
            } else if (op == rcmd_set_constant_rows && b[i + 1] == 32) {
                std::string row = "gi_bbox " + std::to_string(b[i + 2]);
                // The merge's rows: whether each older slot is read.
                if (b[i + 2] == 3)
                    for (uint32_t k = 0; k < 3; ++k) {
                        float w;
                        std::memcpy(&w, b + i + 3 + k * 4 + 3, 4);
                        row += w == 1.0f ? " 1" : w == 0.0f ? " 0" : " ?";
                    }
                out.push_back(row);
            }
            i += 1 + uint32_t(rcmd_payload_words[op < rcmd_opcode_count ? op : 0]);
        }
        return out;
    }
};

TEST_F(volume_fixture, theVolumesAndEffectsAreMadeOnceUnderTheirNames) {
    gi_volumes gi;
    ASSERT_TRUE(gi.create(host));
    EXPECT_TRUE(gi.create(host));
    ASSERT_EQ(host.volumes.size(), 16u) << "made once";
    EXPECT_EQ(host.volumes[0], "$gi_r0 9 32x16x32");
    EXPECT_EQ(host.volumes[11], "$gi_b3 9 32x16x32");
    EXPECT_EQ(host.volumes[12], "$gi_xa 9 32x16x32");
    EXPECT_EQ(host.volumes[15], "$gi_ba 9 32x16x32");
    ASSERT_EQ(host.effect_names.size(), 8u);
    EXPECT_EQ(host.effect_names[2],
              "gi_construct/variation=2 t_rsm_normals=$rsmn/t_rsm_depth=$smd/t_rsm_flux=$rsmf");
    EXPECT_EQ(host.effect_names[4], "gi_merge " + gi_merge_defines(0));
}

TEST_F(volume_fixture, withoutItsEffectsNothingIsRecorded) {
    host.effects = false;
    gi_volumes gi;
    EXPECT_FALSE(gi.create(host));
    const uint32_t from = list.position();
    gi.update(5, {0, 0, 0}, {1, 0, 0});
    gi.construct(list, 5, matrix::identity());
    EXPECT_TRUE(words(from).empty());
    EXPECT_EQ(gi.fills(), 0u);
}

TEST_F(volume_fixture, aFrameClearsAndFillsItsSlotThenMergesAndLeavesTheBox) {
    gi_volumes gi;
    ASSERT_TRUE(gi.create(host));
    console::instance()->execute("r_gi_pattern 0");
    for (uint32_t frame = 4; frame < 8; ++frame)
        gi.update(frame, {float(frame) * 2.0f, 0, 0}, {1, 0, 0});
    const uint32_t from = list.position();
    gi.update(9, {0, 0, 0}, {1, 0, 0});
    gi.construct(list, 9, matrix::identity());
    const std::vector<std::string> want = {"targets $gi_r1 $gi_g1 $gi_b1 / -",
                                           "clear",
                                           "gi_bbox 2",
                                           "draw 32",
                                           "targets $gi_ra $gi_ga $gi_ba / -",
                                           "clear",
                                           "gi_bbox 3 0 0 0",
                                           "draw 32",
                                           "gi_bbox 2"};
    EXPECT_EQ(words(from), want);
    EXPECT_EQ(gi.last_variation(), 1u);
    EXPECT_EQ(std::memcmp(&gi.current_box(), &gi.slot_box(1), sizeof(gi_box)), 0);
    EXPECT_FLOAT_EQ(gi.current_box().min.x, -8.25f);
    EXPECT_EQ(gi.fills(), 1u);
    console::instance()->execute("r_gi_pattern 3");
    gi.construct(list, 9, matrix::identity());
    EXPECT_EQ(gi.last_variation(), 2u);
    console::instance()->execute("r_gi_pattern 0");
}

// The first frames after the volumes are made merge only what was filled: each frame one more
// slot, never the empty ones; a frame gone without a fill starts the ring over, as do new volumes.
TEST_F(volume_fixture, theMergeReadsOnlyTheSlotsFilledSoFar) {
    gi_volumes gi;
    ASSERT_TRUE(gi.create(host));
    const auto merge_row = [&](uint32_t frame) {
        const uint32_t from = list.position();
        gi.update(frame, {float(frame), 0, 0}, {1, 0, 0});
        gi.construct(list, frame, matrix::identity());
        for (const std::string& w : words(from))
            if (w.rfind("gi_bbox 3", 0) == 0) return w;
        return std::string("none");
    };
    EXPECT_EQ(gi.written(), 0u);
    EXPECT_EQ(merge_row(8), "gi_bbox 3 0 0 0");
    EXPECT_EQ(gi.written(), 0x1u) << "the first fill is read at once";
    EXPECT_EQ(merge_row(9), "gi_bbox 3 1 0 0");
    EXPECT_EQ(merge_row(10), "gi_bbox 3 1 1 0");
    EXPECT_EQ(merge_row(11), "gi_bbox 3 1 1 1");
    EXPECT_EQ(merge_row(12), "gi_bbox 3 1 1 1");
    EXPECT_EQ(merge_row(14), "gi_bbox 3 0 0 0");
    EXPECT_EQ(gi.written(), 0x4u);
    gi.release();
    EXPECT_EQ(gi.written(), 0u);
    ASSERT_TRUE(gi.create(host));
    EXPECT_EQ(merge_row(15), "gi_bbox 3 0 0 0");
}

} // namespace
