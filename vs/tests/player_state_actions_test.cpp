// The player's state, camera-effect and data blocks: the pin lists stored links index, the camera
// effect's level within its range, the purged ammunition types in both stored forms and through a
// clone, and the saved position through a clone.
#include "vs/blocks/actions/player/player_state_actions.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "vs/blocks/actions/player/player_equipment_actions.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using names = std::vector<std::string>;

std::unique_ptr<vs_block> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<vs_block>(f ? f->create() : nullptr);
}
template <class T> std::unique_ptr<T> make_as(const char* name) {
    return std::unique_ptr<T>(static_cast<T*>(make(name).release()));
}
template <class T> std::unique_ptr<T> clone_of(T& b) {
    return std::unique_ptr<T>(static_cast<T*>(block_registry::instance().find(b.class_id())->clone(&b)));
}
names pins(vs_block& b, bool inputs) {
    names out;
    auto visit = [](void* u, void*, const char* n) { static_cast<names*>(u)->push_back(n); };
    if (inputs)
        b.enumerate_inputs(visit, &out);
    else
        b.enumerate_outputs(visit, &out);
    return out;
}

struct pin_case {
    const char* block;
    names inputs;
    names outputs;
};
class player_state_action_pins : public ::testing::TestWithParam<pin_case> {};

TEST_P(player_state_action_pins, listInTheOrderStoredLinksIndex) {
    auto b = make(GetParam().block);
    ASSERT_TRUE(b) << GetParam().block;
    EXPECT_EQ(pins(*b, true), GetParam().inputs);
    EXPECT_EQ(pins(*b, false), GetParam().outputs);
}

const names act = {"activate"}, act_deact = {"activate", "deactivate"};
const names finish = {"finish"}, target_finish = {"target", "finish"};

INSTANTIATE_TEST_SUITE_P(
    table, player_state_action_pins,
    ::testing::Values(
        pin_case{"actions/play camera-effect",
                 {"activate", "deactivate", "+", "-"},
                 {"target", "start", "finish", "Max Value Point"}},
        pin_case{"actions/map_text", act_deact, finish}, pin_case{"actions/player/show hands", act, finish},
        pin_case{"actions/player/hide hands", act, finish},
        pin_case{"actions/player/show subj", act, {"finish", "player", "hands", "knife"}},
        pin_case{"actions/player/hide subj", act, {"finish", "player", "hands", "knife"}},
        pin_case{"actions/player/in flames", act_deact, finish},
        pin_case{"actions/player/visible hud", act_deact, finish},
        pin_case{"actions/player/effect switcher", act_deact, finish},
        pin_case{"actions/player/player lean", act_deact, target_finish},
        pin_case{
            "actions/play vibration", {"activate", "deactivate", "FF0 +", "FF0 -", "FF1 +", "FF1 -"}, {}},
        pin_case{"actions/long idle", {"try long"}, {"player"}},
        pin_case{"actions/savepos", {"savepos", "restore"}, {"saved", "restored"}},
        pin_case{"actions/anim_movement", act_deact, target_finish},
        pin_case{"actions/platform_attach", act, {"target", "finish", "player"}},
        pin_case{"actions/platform_deattach", act, {"target", "finish", "player"}},
        pin_case{"actions/human/property", {"set", "check", "remove"}, {"target", "out", "out fail"}},
        pin_case{"actions/engine/property", {"set", "check", "remove"}, {"out", "out fail"}},
        pin_case{"actions/player/friend_mode", act_deact, finish},
        pin_case{"actions/player/friend_mode_target", act_deact, target_finish},
        pin_case{"actions/player/restrictor_obstacle", act_deact, target_finish},
        pin_case{"actions/player/play dof", act_deact, {"target", "DOF to", "start", "finish", "fail"}},
        pin_case{"actions/player/show crosshair", act_deact, target_finish},
        pin_case{"actions/player/purge_ammo", act, target_finish},
        pin_case{"actions/player/play_hud_anim", act, finish}),
    [](const ::testing::TestParamInfo<pin_case>& i) { return "case" + std::to_string(i.index); });

TEST(player_state_actions, newBlocksHoldTheirDefaults) {
    auto cam = make_as<action_play_camera_effect>("actions/play camera-effect");
    EXPECT_FLOAT_EQ(cam->dec_delta, -1.0f);
    EXPECT_FLOAT_EQ(cam->max_dist, 10.0f);
    EXPECT_FLOAT_EQ(cam->accrue, -1.0f);
    EXPECT_TRUE(cam->bits.single_instance && !cam->bits.bit0 && !cam->bits.bit1 && !cam->bits.bit2);
    auto map = make_as<action_map_text>("actions/map_text");
    EXPECT_EQ(map->type, 1);
    EXPECT_EQ(map->order, 1);
    EXPECT_TRUE(map->notify);
    auto subj = make_as<action_hide_subj>("actions/player/hide subj");
    EXPECT_TRUE(subj->hands && subj->knife);
    auto dof = make_as<action_play_dof>("actions/player/play dof");
    EXPECT_FLOAT_EQ(dof->near_off, 1.5f);
    EXPECT_FLOAT_EQ(dof->far_off, 1.5f);
    EXPECT_FLOAT_EQ(make_as<action_show_crosshair>("actions/player/show crosshair")->dispersion, 0.015f);
    EXPECT_TRUE(make_as<action_play_hud_anim>("actions/player/play_hud_anim")->interrupt);
    auto pos = make_as<action_savepos>("actions/savepos");
    matrix m;
    EXPECT_FALSE(pos->saved_pose(m)) << "a new block keeps no pose";
}

TEST(player_state_actions, theCameraEffectsLevelStaysWithinZeroAndItsValue) {
    struct step_case {
        float start, inc, dec;
        bool up;
        float expected;
    };
    const step_case cases[] = {
        {0.0f, 0.5f, -1.0f, true, 0.5f},
        {0.75f, 0.5f, -1.0f, true, 1.0f},
        {0.25f, 0.5f, -1.0f, false, 0.0f},
        {0.75f, 0.5f, -0.25f, false, 0.5f},
    };
    for (const step_case& c : cases) {
        auto cam = make_as<action_play_camera_effect>("actions/play camera-effect");
        cam->level = c.start;
        cam->inc_delta = c.inc;
        cam->dec_delta = c.dec;
        (c.up ? cam->inc_input : cam->dec_input).invoke();
        EXPECT_FLOAT_EQ(cam->level, c.expected) << c.start << (c.up ? " +" : " -");
    }
}

// "ammo_types" as an older file (u32 values) or a newer one (bytes) keeps the low bytes.
TEST(player_state_actions, purgedAmmoTypesReadFromBothFormsAndACloneOwnsItsCopy) {
    struct form_case {
        uint16_t version;
        bool wide;
    };
    for (const form_case& c : {form_case{19, true}, form_case{20, false}}) {
        storage_ref storage{memory_writer::create()};
        {
            ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
            uint16_t pos = 0;
            io(*w, "posx", pos);
            io(*w, "posy", pos);
            if (c.wide) {
                u_vector<uint32_t> wide;
                for (uint32_t t : {0x103u, 7u, 0xFF0Cu, 2u, 9u})
                    wide.push_back(t);
                io(*w, "ammo_types", wide);
            } else {
                const uint8_t narrow[] = {3, 7, 12, 2, 9};
                w->write_u8_array(0, "ammo_types", narrow, 5);
            }
            bool all = true;
            io(*w, "all", all);
            w->finish();
        }
        auto src = make_as<action_purge_ammo>("actions/player/purge_ammo");
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        src->load_props(*r, c.version);
        ASSERT_FALSE(r->failed()) << c.version;
        EXPECT_EQ(r->bytes_left(0), 0u) << c.version;
        const std::vector<uint8_t> expected = {3, 7, 12, 2, 9};
        EXPECT_EQ(std::vector<uint8_t>(src->ammo_types.v.begin(), src->ammo_types.v.end()), expected)
            << c.version;
        EXPECT_TRUE(src->all);

        auto copy = clone_of(*src);
        EXPECT_NE(copy->ammo_types.v.data(), src->ammo_types.v.data())
            << "the clone shares the source's storage";
        src.reset();
        EXPECT_EQ(std::vector<uint8_t>(copy->ammo_types.v.begin(), copy->ammo_types.v.end()), expected);
    }
}

TEST(player_state_actions, aCloneOfASavedPositionHoldsAndReportsThePose) {
    auto src = make_as<action_savepos>("actions/savepos");
    src->pose = matrix::identity();
    src->pose.m[3][0] = 4.0f;
    src->pose.m[3][2] = -2.5f;
    src->has_pose = true;
    src->offset = vec3f{0, 1, 0};
    auto copy = clone_of(*src);
    matrix m;
    ASSERT_TRUE(copy->saved_pose(m));
    EXPECT_FLOAT_EQ(m.m[3][0], 4.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], -2.5f);
    EXPECT_FLOAT_EQ(copy->offset.y, 1.0f);
}

} // namespace
