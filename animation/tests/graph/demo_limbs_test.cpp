// The demo character's graph as the build packs it, run in-process the way the yard's characters
// run it: standing, its wave plays on the upper body only (hips and legs keep the breath's pose
// exactly) while its right hand follows its arm half-way; strolling, its walk hands the animator
// one foot request per leg whose weight follows that foot's window over the cycle, and over a floor
// each foot it sets down stays planted in the world until that window lets it go.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/data/motion.h"
#include "animation/graph/sources/motion_ik_rules.h"
#include "animation/graph/state_node.h"
#include "animation/playback/graph_animator.h"
#include "animation/playback/ik_chain_targets.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "testing/anim_test_clock.h"

namespace {

uint32_t demo_now = 1000;

quatf rotation_of(const matrix& m) {
    quatf q{0, 0, 0, 1};
    quat_from_scaled_matrix(q, m.m, 0.1f);
    return q;
}

float rotation_gap(const quatf& a, const quatf& b) {
    const float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0f * std::acos(d > 1.0f ? 1.0f : d);
}

// The last sample the recording holds of motion mo (its time), or -1.
float sample_time(const pose_program& p, const motion* mo, uint32_t from = 0) {
    float t = -1.0f;
    for (uint32_t k = from; k < p.size(); ++k)
        if (p.code(k) == pose_sample_args && p.operand(k).ptr() == mo) t = p.operand(k).f(1);
    return t;
}

// The owner as the IK passes ask for it: always in view, on a flat floor at y 0, walked along +z as
// the test moves it.
struct floor_services final : skeleton_services {
    std::atomic<uint32_t> lock{0};
    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return &lock; }
    bool forbids_deferral(const weak_ref&) override { return true; }
    bool owner_visible(const weak_ref&) override { return true; }
    bool owner_position(const weak_ref&, vec4f& out) override {
        out = {0, 0, 0, 1};
        return true;
    }
    bool camera_position(vec4f&) override { return false; }
    void update_attached(const weak_ref&) override {}
    taskpool* deferral_pool() override { return nullptr; }
    void task_begin() override {}
    void task_end(uint32_t) override {}
    uint32_t clock_ms() override { return demo_now; }
    void motion_started(const weak_ref&) override {}
    bool ik_enabled(const weak_ref&) override { return true; }
    bool ik_ground_enabled(const weak_ref&) override { return true; }
    float along = 0.0f;
    bool owner_world(const weak_ref&, matrix& out) override {
        out = matrix::identity();
        out.m[3][2] = along;
        return true;
    }
    bool ik_ground_ray(const weak_ref&, const vec3f& from, const vec3f& dir, float range, vec3f& hit,
                       vec3f& normal) override {
        if (dir.y >= 0.0f || from.y < 0.0f || from.y + dir.y * range > 0.0f) return false;
        hit = {from.x, 0.0f, from.z};
        normal = {0, 1, 0};
        return true;
    }
};

class demo_limbs : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
        demo_now = 1000;
        test_support::set_anim_clock([]() { return demo_now; });
        inst = manager.create_instance(str_shared("characters\\demo_npc"), nullptr, model_creation_desc());
        ASSERT_NE(inst, nullptr);
        s = inst->get_skeleton();
        for (uint16_t i = 0; i < s->motion_count(); ++i)
            ASSERT_NE(s->get_motion(i), nullptr);
        state_node* graph = manager.get_skeleton_graph(inst, false);
        ASSERT_NE(graph, nullptr);
        g = inst->create_graph_animator(graph);
        ASSERT_NE(g, nullptr);
        g->activate();
    }
    void TearDown() override {
        if (inst) manager.destroy_instance(&inst);
        test_support::set_anim_clock(nullptr);
    }
    void step(uint32_t ms = 33) {
        demo_now += ms;
        ASSERT_TRUE(g->update_tracks(demo_now));
        g->update_pose();
    }
    const motion* motion_named(const char* name) const {
        return s->get_motion(s->find_motion(str_shared(name)));
    }
    uint16_t bone(const char* name) const { return s->find_bone(str_shared(name)); }

    vfs tree{"content/demo/"};
    config_records records{&tree};
    anim_resource_manager manager{{&tree, &records, nullptr}};
    skeleton_instance* inst = nullptr;
    const skeleton* s = nullptr;
    graph_animator* g = nullptr;
};

TEST_F(demo_limbs, theWaveMovesTheUpperBodyOnlyAndTheHandFollowsItsArmHalfWay) {
    const motion* idle = motion_named("idle");
    ASSERT_NE(idle, nullptr);
    const uint16_t lower[] = {bone("root"),   bone("pelvis"),  bone("thigh_l"),
                              bone("shin_l"), bone("thigh_r"), bone("shin_r")};
    const uint16_t arm = bone("arm_r"), hand = bone("hand_r");
    uint32_t waving_steps = 0;
    float arm_moved = 0.0f;
    // The wave starts at the end of a breath and plays for a few seconds.
    for (int i = 0; i < 900 && waving_steps < 60; ++i) {
        step();
        const pose_program& rec = g->recorder();
        uint32_t merge = 0, outside = 0, masks = 0;
        for (uint32_t k = 0; k < rec.size(); ++k) {
            if (rec.code(k) == pose_set_mask && ++masks == 3) outside = k;
            if (rec.code(k) == pose_merge) merge = k;
        }
        // The hand's record comes with every standing frame.
        ASSERT_EQ(g->graph_constrained_bones().size(), 1u);
        EXPECT_EQ(g->graph_constrained_bones()[0]->bone_id, hand);
        if (!merge) continue;
        ++waving_steps;
        // The breath alone at the time the split samples it for the rest of the body.
        const float t = sample_time(rec, idle, outside);
        ASSERT_GE(t, 0.0f);
        pose_program alone;
        alone.reserve(4);
        const anim_bone_mask all = anim_bone_mask::first(s->bone_count());
        alone.record_set_mask(all);
        alone.record_sample(all, idle, t, pose_sample_looped);
        pose_eval_context ctx;
        g->fill_pose_context(ctx);
        bone_transform out[128];
        matrix models[128];
        uint32_t count = 0;
        ctx.flags = 0;
        ctx.bone_matrices = models;
        ctx.output = out;
        ctx.output_count = &count;
        ASSERT_TRUE(evaluate_pose_program(ctx, alone, nullptr, anim_bone_mask{}, nullptr));
        const bone_transform* waved = g->output_pose();
        for (uint16_t b : lower) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR((&waved[b].translation.x)[c], (&out[b].translation.x)[c], 1e-5f)
                    << s->id_name(b).c_str();
                EXPECT_NEAR((&waved[b].rotation.x)[c], (&out[b].rotation.x)[c], 1e-5f)
                    << s->id_name(b).c_str();
            }
        }
        arm_moved = std::fmax(arm_moved, rotation_gap(waved[arm].rotation, out[arm].rotation));
        // The hand: the even blend of the arm's turn and the turn its own pose gives it.
        const matrix followed = inst->bone_matrix(hand);
        ASSERT_TRUE(inst->update_bone_from_pose(hand, waved[hand].rotation, waved[hand].translation));
        quatf own = rotation_of(inst->bone_matrix(hand)), a = rotation_of(inst->bone_matrix(arm));
        if (own.x * a.x + own.y * a.y + own.z * a.z + own.w * a.w < 0.0f) a = {-a.x, -a.y, -a.z, -a.w};
        quatf half{(own.x + a.x) * 0.5f, (own.y + a.y) * 0.5f, (own.z + a.z) * 0.5f, (own.w + a.w) * 0.5f};
        const float n = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z + half.w * half.w);
        half = {half.x / n, half.y / n, half.z / n, half.w / n};
        EXPECT_LT(rotation_gap(rotation_of(followed), half), 2e-3f);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(followed.m[3][c], inst->bone_matrix(hand).m[3][c], 1e-5f)
                << "the hand keeps its place";
    }
    EXPECT_GE(waving_steps, 60u) << "the character waved";
    EXPECT_GT(arm_moved, 0.1f) << "the wave moved the arm away from the breath";
}

// The model matrices a recording (or its first n commands, without the IK ones when asked) poses.
struct posed {
    matrix models[128];
    bone_transform local[128];
};
bool pose_of(graph_animator& g, const pose_program& rec, uint32_t n, bool ik, posed& out) {
    pose_program p;
    p.reserve(n);
    for (uint32_t k = 0; k < n && k < rec.size(); ++k)
        if (ik || (rec.code(k) != pose_ik_capture && rec.code(k) != pose_ik_restore))
            p.append(rec.code(k), rec.operand(k));
    pose_eval_context ctx;
    g.fill_pose_context(ctx);
    uint32_t count = 0;
    ctx.flags = 0;
    ctx.bone_matrices = out.models;
    ctx.output = out.local;
    ctx.output_count = &count;
    return evaluate_pose_program(ctx, p, nullptr, anim_bone_mask{}, nullptr);
}

float distance(const matrix& a, const matrix& b) {
    const float x = a.m[3][0] - b.m[3][0], y = a.m[3][1] - b.m[3][1], z = a.m[3][2] - b.m[3][2];
    return std::sqrt(x * x + y * y + z * z);
}

TEST_F(demo_limbs, movingTheFeetStayWhereTheWalksPutThemWhileTheBodyTurnsOverThem) {
    const motion* lean = motion_named("lean_turn");
    ASSERT_NE(lean, nullptr);
    step();
    ASSERT_TRUE(g->request(str_shared("walk"), 0.0f, delegate(), delegate(), delegate(), 0, 0));
    for (int i = 0; i < 30; ++i)
        step();
    const pose_program& rec = g->recorder();
    // The lean's sample ends the first input's commands.
    uint32_t lean_at = 0, captures = 0, restores = 0;
    for (uint32_t k = 0; k + 1 < rec.size(); ++k)
        if (rec.code(k) == pose_sample && rec.code(k + 1) == pose_sample_args &&
            rec.operand(k + 1).ptr() == lean)
            lean_at = k;
    for (uint32_t k = 0; k < rec.size(); ++k) {
        captures += rec.code(k) == pose_ik_capture;
        restores += rec.code(k) == pose_ik_restore;
    }
    ASSERT_GT(lean_at, 0u) << "the lean plays over the walks";
    ASSERT_EQ(captures, 1u);
    ASSERT_EQ(restores, 1u);
    posed walks, held, loose;
    ASSERT_TRUE(pose_of(*g, rec, lean_at, true, walks));
    ASSERT_TRUE(pose_of(*g, rec, rec.size(), true, held));
    ASSERT_TRUE(pose_of(*g, rec, rec.size(), false, loose));
    for (const char* leg : {"foot_l", "foot_r"}) {
        const uint16_t b = bone(leg);
        EXPECT_GT(distance(loose.models[b], walks.models[b]), 0.005f) << leg << ": the turn carries it away";
        EXPECT_LT(distance(held.models[b], walks.models[b]), 0.002f)
            << leg << ": held where the walks put it";
        // Turned as the walks turn it, so the foot at its end is where they put it too.
        EXPECT_LT(rotation_gap(rotation_of(held.models[b]), rotation_of(walks.models[b])), 0.01f) << leg;
    }
    // The body above the legs keeps the turn.
    const uint16_t spine = bone("spine");
    EXPECT_GT(rotation_gap(rotation_of(held.models[spine]), rotation_of(walks.models[spine])), 0.1f);
}

TEST_F(demo_limbs, theWalksFootRulesAskForEachFootWhileItsWindowWeighs) {
    const motion* walk = motion_named("walk");
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(walk->ik_rules.size(), 2u);
    step();
    ASSERT_TRUE(g->request(str_shared("stroll"), 0.0f, delegate(), delegate(), delegate(), 0, 0));
    // Past the quarter-second fade into the walk.
    for (int i = 0; i < 20; ++i)
        step();
    uint32_t none = 0;
    bool legs[2] = {false, false};
    for (int i = 0; i < 60; ++i) {
        step(17);
        const float t = sample_time(g->recorder(), walk);
        ASSERT_GE(t, 0.0f) << "the walk plays";
        const float phase = t / walk->length();
        std::vector<float> expected;
        for (const attachment_ik_rule& r : walk->ik_rules) {
            const float w = ik_rule_weight(r.window, phase);
            if (w > 0.001f) expected.push_back(w);
        }
        const u_vector<ik_request>& asked = g->graph_ik_requests();
        ASSERT_EQ(asked.size(), expected.size()) << "at phase " << phase;
        for (uint32_t k = 0; k < asked.size(); ++k) {
            EXPECT_NEAR(asked[k].weight, expected[k], 1e-4f) << "at phase " << phase;
            EXPECT_EQ(asked[k].kind, 3);
            if (asked[k].chain < 2) legs[asked[k].chain] = true;
        }
        none += asked.empty();
    }
    EXPECT_GT(none, 0u) << "between the steps no foot is asked for";
    EXPECT_TRUE(legs[0] && legs[1]) << "each foot is asked for in its turn";
}

// Strolling over a flat floor, the body carried along at the walk's 1.4 m/s, each foot the walk sets
// down is planted: from its lock to its release the sole stays where it landed in the world, on the
// floor, while the body moves over it; then the window closes and the foot goes with the walk again.
TEST_F(demo_limbs, aPlantedFootStaysWhereItLandedUntilItsWindowLetsItGo) {
    floor_services svc;
    inst->set_services(&svc);
    step();
    ASSERT_TRUE(g->request(str_shared("stroll"), 0.0f, delegate(), delegate(), delegate(), 0, 0));
    for (int i = 0; i < 20; ++i)
        step(17);
    // Each foot's sole: its locator, hanging on the chain's end bone.
    const skeleton::locator* soles[2] = {s->locator_at(s->find_locator(str_shared("loc_foot_l"))),
                                         s->locator_at(s->find_locator(str_shared("loc_foot_r")))};
    ASSERT_TRUE(soles[0] && soles[1]);
    struct hold {
        bool held = false;
        vec3f at{};
        float drift = 0.0f;
        uint32_t frames = 0;
    } holds[2];
    uint32_t planted = 0, released = 0;
    for (int i = 0; i < 180; ++i) {
        svc.along += 1.4f * 0.017f;
        step(17);
        for (uint16_t c = 0; c < 2; ++c) {
            bool held = false;
            for (const ik_chain_state& st : g->ik_targets())
                held |= st.chain == c && st.locked && st.lock_valid && st.total_weight > 0.001f;
            const matrix m = matrix_mul(soles[c]->offset, inst->bone_matrix(soles[c]->parent_id));
            const vec3f at{m.m[3][0], m.m[3][1], m.m[3][2] + svc.along};
            hold& h = holds[c];
            if (held && !h.held) {
                h = hold{};
                h.held = true;
                h.at = at;
                ++planted;
            } else if (held) {
                const vec3f d{at.x - h.at.x, at.y - h.at.y, at.z - h.at.z};
                h.drift = std::fmax(h.drift, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
                ++h.frames;
            } else if (h.held) {
                h.held = false;
                ++released;
                EXPECT_GT(h.frames, 2u) << "leg " << c << " held over its window";
                EXPECT_LT(h.drift, 0.005f) << "leg " << c;
            }
            if (h.held) {
                EXPECT_NEAR(at.y, 0.0f, 0.01f) << "leg " << c << ": a planted sole rests on the floor";
            }
        }
    }
    EXPECT_GE(planted, 4u) << "each foot planted on each of its steps";
    EXPECT_GE(released, 4u) << "and let go as its window closes";
    inst->set_services(nullptr);
}

// Every motion that plays as the body's pose keeps each bone it turns at its place on its parent: a
// limb left at its parent's origin would fold the body up while the motion plays. The leaning turn
// and the flinches play over another pose, and the driven bone takes only turns from the twist.
TEST_F(demo_limbs, posesKeepEachBoneTheyTurnAtItsPlaceOnItsParent) {
    const anim_bone_mask all = anim_bone_mask::first(s->bone_count());
    uint32_t checked = 0;
    for (uint16_t i = 0; i < s->motion_count(); ++i) {
        const motion* m = s->get_motion(i);
        ASSERT_NE(m, nullptr);
        if ((m->flags & motion_flag_delta) || m == motion_named("lean_turn") ||
            m == motion_named("delta_small_flinch") || m == motion_named("delta_big_flinch") ||
            m == motion_named("twist_hand"))
            continue;
        pose_program p;
        p.reserve(4);
        p.record_set_mask(all);
        p.record_sample(all, m, 0.0f, m->looped() ? pose_sample_looped : 0u);
        pose_eval_context ctx;
        g->fill_pose_context(ctx);
        bone_transform out[128];
        matrix models[128];
        uint32_t count = 0;
        ctx.flags = 0;
        ctx.bone_matrices = models;
        ctx.output = out;
        ctx.output_count = &count;
        ASSERT_TRUE(evaluate_pose_program(ctx, p, nullptr, anim_bone_mask{}, nullptr));
        for (uint16_t b = 1; b < s->bone_count(); ++b) {
            const vec4f& bind = s->bone_at(b)->t;
            const vec4f& at = out[b].translation;
            const float want = std::sqrt(bind.x * bind.x + bind.y * bind.y + bind.z * bind.z);
            const float got = std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z);
            EXPECT_NEAR(got, want, 0.08f) << s->id_name(b).c_str() << " in motion " << i;
        }
        ++checked;
    }
    EXPECT_GE(checked, 15u);
}

} // namespace
