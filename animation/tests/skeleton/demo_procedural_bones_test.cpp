// The demo character's procedural bones as the build packs them: its driven left hand takes the
// twister frame the waving right arm selects while "wave" keeps the arm, and its dynamic head lags
// behind a quarter turn of the body and settles within two seconds.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/resources/motion_requests.h"
#include "animation/skeleton/dynamic_bones.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_stream.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"

namespace {

ref_ptr<skeleton> demo_skeleton(vfs& tree) {
    const char* path = "content\\meshes\\demo_npc.skeleton.bin";
    ref_ptr<memory_reader> r = tree.read_file(path);
    if (!r) return {};
    ref_ptr<archive_stream> ar = archive_open(r);
    if (!ar) return {};
    motion_request_list requests;
    ref_ptr<skeleton> s(new skeleton);
    if (!s->load(*ar, path, {&tree, &requests})) return {};
    return s;
}

float angle_between(const matrix& a, const matrix& b) {
    quatf qa{0, 0, 0, 1}, qb{0, 0, 0, 1};
    quat_from_scaled_matrix(qa, a.m, 0.1f);
    quat_from_scaled_matrix(qb, b.m, 0.1f);
    const float d = std::fabs(qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w);
    return 2.0f * std::acos(d > 1.0f ? 1.0f : d);
}

TEST(demo_procedural_bones, theLeftHandTwistsAsTheRightArmWavesAndTheWaveStays) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    ref_ptr<skeleton> s = demo_skeleton(tree);
    ASSERT_TRUE(s);
    const uint16_t wave = s->find_motion(str_shared("wave")), upper = s->find_bone_part(str_shared("upper"));
    ASSERT_NE(wave, bone_none);
    // Both motions loaded ahead, as the level's preload does.
    ASSERT_NE(s->get_motion(wave), nullptr);
    ASSERT_NE(s->get_motion(s->find_motion(str_shared("twist_hand"))), nullptr);
    const uint16_t arm = s->find_bone(str_shared("arm_r")), arm_l = s->find_bone(str_shared("arm_l"));
    const uint16_t hand = s->find_bone(str_shared("hand_l"));
    const skeleton::bone& h = *s->bone_at(hand);
    // Hanging (the wave's first frame) the hand keeps its bind; half a second in, the arm raised
    // past the horizontal, the hand has turned a quarter about the forearm. Either way the arm keeps
    // the pose the wave gave it.
    const struct {
        float time;
        float twist;
    } cases[] = {{0.0f, 0.0f}, {0.5f, 1.5707963f}};
    for (const auto& c : cases) {
        skeleton_instance k(s.get());
        simple_skeleton* sk = k.create_simple_skeleton();
        ASSERT_NE(sk, nullptr);
        playing_motion* pm = sk->play(0, upper, wave, delegate(), 0, 1.0f, 1000.0f, 1000.0f);
        ASSERT_NE(pm, nullptr);
        pm->time_current = c.time;
        sk->update_pose();
        const matrix waved = k.bone_matrix(arm);
        k.run_driven_bones("a test pose");
        EXPECT_LT(angle_between(k.bone_matrix(arm), waved), 1e-3f) << "the wave's arm at " << c.time;
        const matrix bind = matrix_mul(bone_local_matrix(h.q, h.t), k.bone_matrix(arm_l));
        EXPECT_NEAR(angle_between(k.bone_matrix(hand), bind), c.twist, 0.02f) << "the hand at " << c.time;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(k.bone_matrix(hand).m[3][i], bind.m[3][i], 1e-5f) << "the hand stays on its arm";
    }
}

TEST(demo_procedural_bones, theDynamicHeadLagsBehindATurnAndSettles) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    ref_ptr<skeleton> s = demo_skeleton(tree);
    ASSERT_TRUE(s);
    const uint16_t head = s->find_bone(str_shared("head"));
    ASSERT_NE(head, bone_none);
    for (const float fps : {30.0f, 60.0f}) {
        skeleton_instance k(s.get());
        dynamic_bone_states states;
        const float dt = 1.0f / fps;
        dynamic_bones_update(k, states, dt);
        // The whole body turns a quarter about the vertical at once.
        matrix turn;
        const float c = std::sqrt(0.5f);
        matrix_from_quat(turn, {0.0f, c, 0.0f, c}, {0.0f, 0.0f, 0.0f});
        float first = 0.0f, late = 0.0f, late_move = 0.0f;
        const int frames = int(2.0f * fps);
        for (int f = 0; f < frames; ++f) {
            for (uint16_t b = 0; b < s->bone_count(); ++b)
                k.set_bone_matrix(b, matrix_mul(s->bone_at(b)->rest, turn));
            const matrix target = k.bone_matrix(head);
            dynamic_bone_reports reports;
            dynamic_bones_update(k, states, dt, &reports);
            const float off = angle_between(k.bone_matrix(head), target);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NEAR(reports[0].angle, off, 2e-3f) << "the pass tells the lag it leaves, frame " << f;
            if (f == 1) first = off;
            if (f >= frames - 5) {
                late = std::fmax(late, off);
                for (int i = 0; i < 3; ++i)
                    late_move = std::fmax(late_move, std::fabs(k.bone_matrix(head).m[3][i] - target.m[3][i]));
            }
        }
        EXPECT_GT(first, 0.5f) << fps << " fps: the head lags behind the turn";
        EXPECT_LT(late, 0.03f) << fps << " fps: the head settles within two seconds";
        EXPECT_LT(late_move, 0.01f) << fps << " fps";
    }
}

} // namespace
