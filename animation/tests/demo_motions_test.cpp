// The demo character's motions as the build packs them: they load from the packed tree and carry
// their skeleton's bones CRC.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <utility>

#include "animation/data/motion.h"
#include "animation/resources/motion_requests.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_stream.h"
#include "core/files/memory_reader.h"
#include "core/math/quaternion.h"
#include "core/vfs/vfs.h"
#include "testing/anim_test_clock.h"

TEST(demo_motions, theDemoCharactersMotionsLoadFromThePackedTree) {
    // The tests run in the build folder; the build packs the demo content below it.
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    uint32_t crc = 0;
    for (const char* path : {"content\\motions\\demo_npc\\idle.m2", "content\\motions\\demo_npc\\walk.m2"}) {
        ref_ptr<memory_reader> r = tree.read_file(path);
        ASSERT_TRUE(r) << path;
        motion* m = motion::load_checked(*r, path);
        ASSERT_NE(m, nullptr) << path;
        EXPECT_TRUE(m->looped());
        if (crc) {
            EXPECT_EQ(m->bones_crc, crc);
        }
        crc = m->bones_crc;
        EXPECT_EQ(m->bone_count, 14);
        motion::release(m);
    }
}

TEST(demo_motions, theDemoSkeletonLoadsWithItsMotionsLocatorsAndProceduralBones) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    const char* path = "content\\meshes\\demo_npc.skeleton.bin";
    ref_ptr<memory_reader> r = tree.read_file(path);
    ASSERT_TRUE(r);
    ref_ptr<archive_stream> ar = archive_open(r);
    ASSERT_TRUE(ar);
    motion_request_list requests;
    ref_ptr<skeleton> s(new skeleton);
    ASSERT_TRUE(s->load(*ar, path, {&tree, &requests}));
    EXPECT_EQ(s->bone_count(), 14);
    EXPECT_NE(s->find_locator(str_shared("loc_hand")), bone_none);
    EXPECT_NE(s->find_locator(str_shared("loc_speech")), bone_none);
    EXPECT_EQ(s->aux_bone_count(), 1);
    EXPECT_NE(s->find_bone_part(str_shared("upper")), bone_none);
    EXPECT_NE(s->find_param(str_shared("move_yaw")), bone_none);
    // With the reload, the two shots' gestures, the lob, the lean, the look about, the six whole
    // steps the step walk plays, the sprint and the turn about, the two deaths of an overpowering
    // kill, the eight head-shot gestures, the clawing blow and the three poses of a station's rider.
    ASSERT_EQ(s->motion_count(), 44);
    const skeleton::collection* any = s->find_collection(str_shared("any"));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->members.size(), 3u);
    ASSERT_EQ(s->driven_bones().size(), 1u);
    EXPECT_EQ(s->driven_bones()[0].driver_id, s->find_bone(str_shared("arm_r")));
    ASSERT_EQ(requests.pending_names().size(), 1u);
    EXPECT_STREQ(requests.pending_names()[0].c_str(), "twist_hand");
    ASSERT_EQ(s->dynamic_bones().size(), 1u);
    EXPECT_EQ(s->dynamic_bones()[0].bone_id, s->find_bone(str_shared("head")));
    // Skeleton and motions are compiled from one source: every motion passes the crc check.
    for (const char* m : {"idle",
                          "idle_look",
                          "walk",
                          "wave",
                          "twist_hand",
                          "die",
                          "demo_npc/die",
                          "walk_left",
                          "walk_right",
                          "walk_back",
                          "run",
                          "walk_circle",
                          "stop_l",
                          "stop_r",
                          "delta_small_flinch",
                          "delta_big_flinch",
                          "weapon_change_1_2",
                          "weapon_change_2_1",
                          "throw_grenade",
                          "claw",
                          "idle2walk_l",
                          "idle2walk_r",
                          "walk2walk_l",
                          "walk2walk_r",
                          "walk2idle_l",
                          "walk2idle_r"}) {
        const uint16_t id = s->find_motion(str_shared(m));
        ASSERT_NE(id, bone_none) << m;
        EXPECT_NE(s->get_motion(id), nullptr) << m;
    }
    // Each weapon change tells the moment the hands take the other weapon, and the lob the moment
    // the grenade leaves the hand, once, inside its motion.
    const std::pair<const char*, const char*> changes[] = {{"weapon_change_1_2", "wpn_change_to_heavy"},
                                                           {"weapon_change_2_1", "wpn_change_to_light"},
                                                           {"throw_grenade", "grenade"}};
    for (const auto& [m, event] : changes) {
        const motion* mo = s->get_motion(s->find_motion(str_shared(m)));
        ASSERT_NE(mo, nullptr) << m;
        ASSERT_EQ(mo->events.size(), 1u) << m;
        EXPECT_STREQ(mo->events[0].name.c_str(), event) << m;
        EXPECT_GT(mo->events[0].time, 0.0f) << m;
        EXPECT_LT(mo->events[0].time, mo->length()) << m;
    }
}

namespace {
std::atomic<uint32_t> g_walk_now{10000};
uint32_t walk_clock() {
    return g_walk_now.load();
}
} // namespace

TEST(demo_motions, theLoopedWalksMoveTheirRootEveryFrameAcrossTheirLoops) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    const char* path = "content\\meshes\\demo_npc.skeleton.bin";
    ref_ptr<memory_reader> r = tree.read_file(path);
    ASSERT_TRUE(r);
    ref_ptr<archive_stream> ar = archive_open(r);
    ASSERT_TRUE(ar);
    motion_request_list requests;
    ref_ptr<skeleton> s(new skeleton);
    ASSERT_TRUE(s->load(*ar, path, {&tree, &requests}));
    test_support::set_anim_clock(&walk_clock);
    // Straight on, the walk ends three cycles 4.2 m ahead; round its circle the walker is back
    // where it started after eight, never farther than the circle's 3.6 m across.
    struct row {
        const char* motion;
        uint32_t cycles;
        vec3f end;
        float widest;
    } rows[] = {{"walk", 3, {0.0f, 0.0f, 4.2f}, 4.25f}, {"walk_circle", 8, {0.0f, 0.0f, 0.0f}, 3.65f}};
    for (const row& c : rows) {
        const uint16_t id = s->find_motion(str_shared(c.motion));
        ASSERT_NE(id, bone_none) << c.motion;
        skeleton_instance inst(s.get());
        simple_skeleton* sk = inst.create_simple_skeleton();
        ASSERT_NE(sk, nullptr);
        g_walk_now = 10000;
        ASSERT_NE(sk->play(1, bone_none, id, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr) << c.motion;
        quatf q;
        vec4f t;
        ASSERT_TRUE(sk->update_root_mover(q, t)) << "the first step takes the reference";
        // The owner's frame as the entity's root mover keeps it: each step applied in the frame so far.
        quatf wq{0.0f, 0.0f, 0.0f, 1.0f};
        vec4f wt{0.0f, 0.0f, 0.0f, 0.0f}, unused, zero{0.0f, 0.0f, 0.0f, 0.0f};
        float widest = 0.0f, cycle_path = 0.0f;
        // 30 steps of 33 ms and one of 10 a second: the loop's seam falls inside a step.
        for (uint32_t cycle = 0; cycle < c.cycles; ++cycle) {
            float path = 0.0f;
            for (uint32_t f = 0; f < 31; ++f) {
                const uint32_t ms = f < 30 ? 33u : 10u;
                g_walk_now += ms;
                ASSERT_TRUE(sk->update_root_mover(q, t));
                const float step = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
                // 1.4 m/s: 4.6 cm a frame, never held still nor thrown back at the seam.
                EXPECT_NEAR(step, 1.4f * float(ms) * 0.001f, 0.01f)
                    << c.motion << " cycle " << cycle << " frame " << f;
                EXPECT_GT(t.z, 0.0f) << c.motion << " steps forward";
                path += step;
                qt_combine(wq, wt, unused, wq, wt, zero, q, t, zero);
                widest = std::fmax(widest, std::sqrt(wt.x * wt.x + wt.z * wt.z));
            }
            cycle_path = path;
        }
        EXPECT_NEAR(cycle_path, 1.4f, 0.05f) << c.motion << ": a cycle's way";
        // The spline's loop turns a little short of 45 degrees: the circle closes within 10 cm.
        EXPECT_NEAR(wt.x, c.end.x, 0.1f) << c.motion;
        EXPECT_NEAR(wt.y, c.end.y, 0.02f) << c.motion;
        EXPECT_NEAR(wt.z, c.end.z, 0.1f) << c.motion;
        EXPECT_LT(widest, c.widest) << c.motion;
    }
    test_support::set_anim_clock(nullptr);
}
