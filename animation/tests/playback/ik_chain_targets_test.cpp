// The IK passes over a leg of three bones (thigh, shin, foot): requests merged per chain, a planted
// foot held and let go, reach problems fading a chain out, feet put on a fake floor, hands on their
// attach poses, targets smoothed against the last update and the chain bent onto them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "animation/playback/ik_chain_targets.h"
#include "animation/skeleton/skeleton.h"
#include "core/memory/global_heap.h"

namespace {

// A floor at y 0.2 before x 0 and at 0.4 beyond, or answers set by the test.
struct fake_world {
    // Room for eight normals is taken up front because slope() stops storing at capacity. Without
    // this reserve a new vector has no capacity and no normal would be recorded.
    fake_world() { normals.reserve(8); }
    struct ray_seen {
        vec3f from, dir;
        float range;
    };
    // Each cast is noted before the answer is decided, so a test can count and check the rays of a
    // miss as well.
    std::vector<ray_seen> rays;
    bool answer = true;
    // NaN stands for "measure to the floor", so a test that wants a distance that is not a number
    // has to set infinity instead.
    float distance_override = NAN;
    vec3f normal{0.0f, 1.0f, 0.0f};
    bool attach_answer = false;
    vec3f attach_at{0.0f, 0.0f, 0.0f};
    std::vector<float> heights;
    std::vector<vec3f> normals;
    uint32_t reports = 0;

    // The callbacks are static with a void pointer because the view takes plain function pointers.
    // The pointer is the fake_world that view() stored as user.
    static bool ray(void* u, const vec3f& from, const vec3f& dir, float range, float& distance, vec3f& n) {
        fake_world& w = *static_cast<fake_world*>(u);
        w.rays.push_back({from, dir, range});
        if (!w.answer) return false;
        // Exactly x 0 counts as the high floor. The distance below is a plain height difference,
        // which is right only for rays cast straight down: from 1.125 onto 0.4 it is 0.725.
        const float floor = from.x < 0.0f ? 0.2f : 0.4f;
        distance = std::isnan(w.distance_override) ? from.y - floor : w.distance_override;
        n = w.normal;
        return true;
    }
    // The position is written even when the answer is false, so a caller has to go by the return
    // value. The rotation is left as it came in.
    static bool attach(void* u, const str_shared&, quatf&, vec3f& position) {
        fake_world& w = *static_cast<fake_world*>(u);
        position = w.attach_at;
        return w.attach_answer;
    }
    static void feet(void* u, float low, float high) {
        fake_world& w = *static_cast<fake_world*>(u);
        ++w.reports;
        // The two entries appear on the first report, so an empty list tells a test that no foot
        // heights were ever reported. Later reports overwrite them without growing the vector.
        if (w.heights.size() < 2) w.heights.resize(2);
        w.heights[0] = low;
        w.heights[1] = high;
    }
    static void slope(void* u, const vec3f& n) {
        fake_world& w = *static_cast<fake_world*>(u);
        // A normal beyond the reserved room is dropped instead of growing the vector, which would
        // count as a heap call in the heap test.
        if (w.normals.size() < w.normals.capacity()) w.normals.push_back(n);
    }
    // The view holds a bare pointer to this object, so the fake_world has to outlive it and stay
    // where it is.
    ik_owner_view view() {
        ik_owner_view v;
        v.user = this;
        v.ray = &ray;
        v.attach = &attach;
        v.foot_heights = &feet;
        v.ground_normal = &slope;
        return v;
    }
};

// Pelvis at (0, 1, 0); thigh on it, shin 0.45 down, foot 0.45 further (a slight bend forward).
struct leg {
    // Entry i names the parent of bone i, which makes the foot 3 a child of the shin 2 and the
    // shin a child of the thigh 1.
    uint8_t parents[4] = {255, 0, 1, 2};
    pose_triple pose[4];
    skeleton::ik_chain chain;
    // The two z offsets cancel, so the foot starts at y 1 - 0.45 - 0.45 = 0.1 and z 0, straight
    // below the hip. Each bone is about 0.451 long, which gives the leg a reach of about 0.902.
    leg() {
        pose[0].translation = {0.0f, 1.0f, 0.0f, 0.0f};
        pose[2].translation = {0.0f, -0.45f, 0.03f, 0.0f};
        pose[3].translation = {0.0f, -0.45f, -0.03f, 0.0f};
        chain.b0 = 1, chain.b1 = 2, chain.b2 = 3;
        chain.knee_dir = {0.0f, 0.0f, 1.0f, 0.0f};
        chain.knee_lim = -1.0f;
    }
    // Each call starts a new cache, so matrices are worked out from the pose as it is now. It
    // points at this leg's parents array and must not outlive the leg.
    bone_matrix_cache cache(const matrix& world = matrix::identity()) {
        bone_matrix_cache c;
        c.base = world;
        c.mask = anim_bone_mask::first(4);
        c.parents = parents;
        c.bone_count = 4;
        return c;
    }
    // The foot's position in the space of the given world matrix, read from the translation row.
    // Going through a new cache makes it show pose changes a solve has just made.
    vec3f foot(const matrix& world = matrix::identity()) {
        bone_matrix_cache c = cache(world);
        const matrix* m = bone_model_matrix(c, 3, pose);
        return {m->m[3][0], m->m[3][1], m->m[3][2]};
    }
};

// The tag goes into both the probe height and the phase, so after a merge the height tells whose
// values won: 1.145 can only come from the request tagged 0.02.
ik_request ground_request(float weight, float lock = 0.0f, float tag = 0.0f) {
    ik_request r;
    r.chain = 0;
    r.slot = 0;
    r.kind = ik_kind_ground;
    r.weight = weight;
    r.lock = lock;
    r.probe_height = 1.125f + tag;
    r.phase = tag;
    return r;
}

// One targets pass of the leg over the given requests at time now.
void targets(leg& l, ik_chain_state_list& states, std::vector<ik_request> requests, uint32_t now,
             const ik_owner_view& owner = ik_owner_view(), uint32_t chains = 1, uint32_t frame_ms = 0) {
    // The buckets live for one pass only. What carries over between updates, such as locks, fades
    // and times, is in the states the caller keeps.
    ik_request_buckets b;
    // begin sets the chain count and the time before any request is distributed, and hands on the
    // network host flag that keeps feet from locking.
    b.begin(chains, int32_t(now), owner.network_host);
    b.distribute(requests.data(), uint32_t(requests.size()));
    bone_matrix_cache c = l.cache(owner.world);
    ik_chain_targets(states, b, c, l.pose, &l.chain, chains, owner, now, frame_ms);
}

// targets, then the solve (which starts a lock asked for).
void targets_and_solve(leg& l, ik_chain_state_list& states, std::vector<ik_request> requests, uint32_t now) {
    ik_request_buckets b;
    b.begin(1, int32_t(now), false);
    b.distribute(requests.data(), uint32_t(requests.size()));
    bone_matrix_cache c = l.cache();
    const ik_owner_view owner;
    // The same states, buckets and cache go on to the solve, which works on the targets this call
    // has just left in the states.
    ik_chain_targets(states, b, c, l.pose, &l.chain, 1, owner, now);
    u_small_vector<uint16_t, 12> solved;
    ik_solve_chains(states, b, c, l.pose, &l.chain, 1, owner, solved);
}

} // namespace

TEST(ik_chain_targets, requestsOfAChainMergeByWeight) {
    struct row {
        const char* what;
        std::vector<ik_request> requests;
        bool hosted;
        float probe_height, lock_factor, total_weight;
    } rows[] = {
        {"one request of scale 1 copies its values",
         {ground_request(0.6f, 1.0f, 0.05f)},
         false,
         1.175f,
         1.0f,
         0.6f},
        {"two of scale 1: the lighter one's values, sorted after",
         {ground_request(0.3f, 0.0f, 0.02f), ground_request(0.7f, 1.0f, 0.07f)},
         false,
         1.145f,
         0.0f,
         0.3f},
        // A blend's shares of one planted foot, in the weight scale: merged by weight, the chain
        // takes the blend's whole weight and lock; at scale 1 (the row above) the lighter share
        // would leave the foot three parts in four to the blended pose.
        {"a blend's shares in the weight scale merge to its whole weight and lock",
         {[] {
              // The expected probe height for this pair is 1.125 + 0.25 * 1.125 = 1.40625: unlike
              // the weight and the lock, it does not come out at the value both requests share.
              ik_request r = ground_request(1.0f, 1.0f);
              r.weight_scale = 0.75f;
              return r;
          }(),
          [] {
              ik_request r = ground_request(1.0f, 1.0f);
              r.weight_scale = 0.25f;
              return r;
          }()},
         false,
         1.125f + 0.25f * 1.125f,
         1.0f,
         1.0f},
        {"a foot in a hosted network game never locks",
         {ground_request(0.6f, 1.0f)},
         true,
         1.125f,
         0.0f,
         0.6f},
        {"a release before 250 ms limits the lock and scales the weight",
         {ground_request(0.5f, 1.0f),
          [] {
              // A release of weight 0.25 leaves 1 - 0.25 = 0.75. The lock of 1 is cut to 0.75 and
              // the weight becomes 0.5 * 0.75 = 0.375.
              ik_request r = ground_request(0.25f);
              r.kind = ik_kind_release;
              return r;
          }()},
         false,
         1.125f,
         0.75f,
         0.5f * 0.75f},
        {"a release at 250 ms or later drops the lock",
         {ground_request(0.5f, 1.0f),
          [] {
              // The lock value of 0.25 is all that differs from the release in the row before. For
              // this kind it stands for 250 ms, and it takes the lock to 0 while the weight is
              // scaled as before.
              ik_request r = ground_request(0.25f, 0.25f);
              r.kind = ik_kind_release;
              return r;
          }()},
         false,
         1.125f,
         0.0f,
         0.5f * 0.75f},
    };
    for (const row& r : rows) {
        leg l;
        // New states for each row, so no lock or fade of an earlier row can leak into the merge.
        ik_chain_state_list states;
        ik_owner_view owner;
        owner.network_host = r.hosted;
        targets(l, states, r.requests, 1000, owner);
        ASSERT_EQ(states.size(), 1u) << r.what;
        EXPECT_NEAR(states[0].probe_height, r.probe_height, 1e-6f) << r.what;
        EXPECT_NEAR(states[0].lock_factor, r.lock_factor, 1e-6f) << r.what;
        EXPECT_NEAR(states[0].total_weight, r.total_weight, 1e-6f) << r.what;
        // Only a factor of practically 1 counts as locked. The release row with 0.75 keeps a lock
        // factor but is not locked.
        EXPECT_EQ(states[0].locked, r.lock_factor >= 0.99f ? 1 : 0) << r.what;
    }
}

TEST(ik_chain_targets, aPlantedFootStaysWhereItCameDownUntilUpdatesComeTooFarApart) {
    leg l;
    ik_chain_state_list states;
    // The lock needs the solve to start it, so this first update runs both passes. The later ones
    // run the targets alone and can only hold the lock or drop it.
    targets_and_solve(l, states, {ground_request(1.0f, 1.0f)}, 1000);
    ASSERT_EQ(states.size(), 1u);
    ASSERT_TRUE(states[0].locked && states[0].lock_valid) << "the solve starts the lock";
    // A copy taken now, since the later updates work on the same state.
    const vec3f planted = xyz(states[0].lock_target.position);
    struct row {
        const char* what;
        uint32_t at;
        float lock;
        bool held;
    } rows[] = {
        {"the body moved: the foot held", 1033, 1.0f, true},
        {"and again", 1066, 1.0f, true},
        {"an update 100 ms later drops the lock", 1166, 1.0f, false},
    };
    for (const row& r : rows) {
        // The animated leg slides 5 cm forward each update.
        l.pose[0].translation.z += 0.05f;
        // The pose has moved 5 cm more on each row while the lock request stays at 1, so only the
        // time since the last update can decide the last row.
        targets(l, states, {ground_request(1.0f, r.lock)}, r.at);
        const vec3f at = xyz(states[0].target.position);
        const vec3f animated = xyz(states[0].model_target.position);
        if (r.held) {
            EXPECT_NEAR(at.x, planted.x, 1e-4f) << r.what;
            EXPECT_NEAR(at.z, planted.z, 1e-4f) << r.what;
            // The animated foot is 5 cm ahead on the first row and 10 cm on the second, so 4 cm is
            // passed only if the target really stayed behind.
            EXPECT_GT(animated.z - at.z, 0.04f) << r.what;
        } else {
            // With the lock dropped the target is the animated foot again. The request still asks
            // for a lock, but without a solve none starts anew.
            EXPECT_NEAR(length(at - animated), 0.0f, 1e-5f) << r.what;
            EXPECT_EQ(states[0].lock_valid, 0) << r.what;
        }
    }
}

// A lock survives a gap under 100 ms, or a longer one that the frame's own length accounts for.
// 150 ms after a 150 ms frame holds; 300 ms after the same frame means an update was missed, and
// 100 ms with a 33 ms frame is too late.
TEST(ik_chain_targets, aLockHoldsOverOneLongFrameButNotOverAMissedOne) {
    struct row {
        const char* what;
        uint32_t frame_ms, gap;
        bool held;
    } rows[] = {
        {"a slow machine's frame of 150 ms", 150, 150, true},
        {"a frame of 180 ms", 180, 180, true},
        {"a frame of 150 ms after one the chain missed", 150, 300, false},
        {"a 33 ms frame 100 ms after the chain's last update", 33, 100, false},
        {"a frame of 33 ms", 33, 33, true},
        {"99 ms apart, whatever the frame", 0, 99, true},
    };
    for (const row& r : rows) {
        leg l;
        ik_chain_state_list states;
        targets_and_solve(l, states, {ground_request(1.0f, 1.0f)}, 1000);
        ASSERT_TRUE(states[0].locked && states[0].lock_valid) << r.what;
        const vec3f planted = xyz(states[0].lock_target.position);
        // The 5 cm slide sets the held target and the animated one apart, so the height of the
        // tolerance below cannot hide which one was used.
        l.pose[0].translation.z += 0.05f;
        // The default owner and the chain count of 1 are spelled out only to reach the frame
        // length, the last parameter.
        targets(l, states, {ground_request(1.0f, 1.0f)}, 1000 + r.gap, ik_owner_view(), 1, r.frame_ms);
        const vec3f at = xyz(states[0].target.position);
        EXPECT_EQ(states[0].lock_valid, r.held ? 1 : 0) << r.what;
        EXPECT_NEAR(at.z, r.held ? planted.z : states[0].model_target.position.z, 1e-4f) << r.what;
    }
}

TEST(ik_chain_targets, aFallingLockFactorLetsTheFootGoInProportion) {
    leg l;
    ik_chain_state_list states;
    targets_and_solve(l, states, {ground_request(1.0f, 1.0f)}, 1000);
    l.pose[0].translation.z += 0.1f;
    targets(l, states, {ground_request(1.0f, 1.0f)}, 1020);
    // How far the held foot lags behind the animated one. The whole slide of 0.1 is expected while
    // the lock factor is 1.
    const float held = states[0].model_target.position.z - states[0].target.position.z;
    ASSERT_NEAR(held, 0.1f, 1e-4f);
    // Each lock factor is a share of the previous one, the offset shrinking by that share.
    struct row {
        // From 1 to 0.5 the offset halves, 0.1 to 0.05. From 0.5 to 0.25 it halves again to 0.025,
        // and from 0.25 to 0 nothing is left.
        float lock, offset;
    } rows[] = {{0.5f, 0.05f}, {0.25f, 0.025f}, {0.0f, 0.0f}};
    uint32_t t = 1040;
    for (const row& r : rows) {
        ik_request q = ground_request(1.0f);
        q.lock = r.lock;
        // The time is advanced before use, so the rows run at 1060, 1080 and 1100. All gaps stay
        // well under 100 ms and the lock is let go by its factor, not by the clock.
        targets(l, states, {q}, t += 20);
        EXPECT_NEAR(states[0].model_target.position.z - states[0].target.position.z, r.offset, 1e-3f)
            << "lock " << r.lock;
    }
    EXPECT_EQ(states[0].lock_valid, 0) << "ended at 0";
}

TEST(ik_chain_targets, aFootOutOfReachStampsTheProblemAndTheChainFadesOutAndBack) {
    leg l;
    ik_chain_state_list states;
    targets_and_solve(l, states, {ground_request(1.0f, 1.0f)}, 1000);
    // The body rises 0.5: the held foot is beyond the leg's reach.
    l.pose[0].translation.y += 0.5f;
    targets(l, states, {ground_request(1.0f, 1.0f)}, 1020);
    EXPECT_EQ(states[0].problem_time, 1020u);
    // The body comes back down so that the updates below add no new problem and the age is counted
    // from 1020.
    l.pose[0].translation.y -= 0.5f;
    // The fade starts on the next update, rises at 4 a second while the problem is younger than
    // 250 ms and falls at 4 a second after.
    struct row {
        // Traced: 20 ms at 4 a second gives 0.08, 100 ms more 0.48, 120 ms more 0.96 at an age of
        // 240 ms. At 1300 the age is 280 ms, so 40 ms take off 0.16, and the 200 ms to 1500 take
        // the remaining 0.8 down to 0, which ends the fade.
        uint32_t at;
        float fade;
        bool active;
    } rows[] = {{1040, 0.08f, true}, {1140, 0.48f, true}, {1260, 0.96f, true},
                {1300, 0.8f, true},  {1500, 0.0f, false}, {1600, 0.0f, false}};
    for (const row& r : rows) {
        // No lock is asked for here, so the foot is not held out of reach again while the fade
        // runs.
        targets(l, states, {ground_request(1.0f)}, r.at);
        EXPECT_NEAR(states[0].fade_weight, r.fade, 1e-4f) << r.at;
        EXPECT_EQ(states[0].fade_active, r.active ? 1 : 0) << r.at;
        if (r.active && r.fade > 0.0f) {
            EXPECT_LT(states[0].total_weight, 1.0f) << "the release request scales the chain: " << r.at;
        }
    }
}

TEST(ik_chain_targets, aChainWhoseEndIsNotEvaluatedGetsNoTarget) {
    leg l;
    ik_chain_state_list states;
    ik_request_buckets b;
    b.begin(1, 1000, false);
    ik_request r = ground_request(1.0f);
    b.add(r);
    bone_matrix_cache c = l.cache();
    // The mask now covers bones 0 to 2, while the chain ends at bone 3.
    c.mask = anim_bone_mask::first(3); // the foot is not evaluated
    states.emplace_back()->target.position = {9.0f, 9.0f, 9.0f, 1.0f};
    ik_chain_targets(states, b, c, l.pose, &l.chain, 1, ik_owner_view(), 1000);
    // An updated chain would carry the time 1000 here, so 0 shows that it was passed over.
    EXPECT_EQ(states[0].last_update, 0u);
    EXPECT_EQ(states[0].model_target.position.x, 0.0f);
}

TEST(ik_ground_targets, feetGoOntoTheGroundUnderThem) {
    struct row {
        const char* what;
        vec3f target;
        float phase;
        bool answer;
        float distance; // NaN: the floor's
        // The slope (0.9, 0.3, 0) leans about 72 degrees from upright. Limited to 45 it keeps its
        // direction along x and becomes (0.707, 0.707, 0).
        vec3f normal;
        bool active;
        vec3f at, up;
    } rows[] = {
        {"flat ground, the heading kept",
         {0.3f, 0.05f, 0.2f},
         0.0f,
         true,
         NAN,
         {0, 1, 0},
         true,
         {0.3f, 0.4f, 0.2f},
         {0, 1, 0}},
        {"a slope past 45 degrees is limited",
         {0.3f, 0.05f, 0.2f},
         0.0f,
         true,
         NAN,
         {0.9f, 0.3f, 0.0f},
         true,
         {0.3f, 0.4f, 0.2f},
         {0.7071f, 0.707f, 0.0f}},
        {"a surface facing down is turned up",
         {-0.3f, 0.05f, 0.2f},
         0.0f,
         true,
         NAN,
         {0, -1, 0},
         true,
         {-0.3f, 0.2f, 0.2f},
         {0, 1, 0}},
        {"nothing found cancels", {0.3f, 0.05f, 0.2f}, 0.0f, false, NAN, {0, 1, 0}, false, {}, {}},
        {"an answer not a number cancels", {0.3f, 0.05f, 0.2f}, 0.0f, true, NAN, {0, NAN, 0}, false, {}, {}},
        {"a distance not a number cancels",
         {0.3f, 0.05f, 0.2f},
         0.0f,
         true,
         INFINITY,
         {0, 1, 0},
         false,
         {},
         {}},
    };
    for (const row& r : rows) {
        fake_world w;
        w.answer = r.answer;
        w.normal = r.normal;
        w.distance_override = r.distance;
        ik_chain_state_list states;
        ik_chain_state* s = states.emplace_back();
        s->kind = ik_kind_ground;
        s->chain = 0;
        s->total_weight = 1.0f;
        s->probe_height = 1.125f;
        s->phase = r.phase;
        s->target.position = {r.target.x, r.target.y, r.target.z, 1.0f};
        s->model_target = s->target;
        // Set to 1 so that the rows that cancel can show it being cleared together with the
        // weight.
        s->lock_factor = 1.0f;
        ik_ground_targets(states, w.view());
        ASSERT_EQ(w.rays.size(), 1u) << r.what;
        EXPECT_NEAR(w.rays[0].from.y, 1.125f, 1e-6f) << "the owner's height plus the probe's: " << r.what;
        EXPECT_EQ(w.rays[0].dir.y, -1.0f) << r.what;
        EXPECT_NEAR(w.rays[0].range, 2.25f, 1e-6f) << r.what;
        // A cancelled foot must leave no trace: its weight and lock are 0 and it is not counted in
        // the height report.
        if (!r.active) {
            EXPECT_EQ(s->total_weight, 0.0f) << r.what;
            EXPECT_EQ(s->lock_factor, 0.0f) << r.what;
            EXPECT_TRUE(w.heights.empty()) << r.what;
            continue;
        }
        EXPECT_NEAR(length(xyz(s->target.position) - r.at), 0.0f, 1e-5f) << r.what;
        // The rows of this matrix are the foot's axes: row 1 is its up, which has to match the
        // limited normal, and row 2 has to keep unit length.
        matrix m;
        matrix_from_quat(m, s->target.rotation, {0, 0, 0});
        EXPECT_NEAR(m.m[1][0], r.up.x, 1e-3f) << r.what;
        EXPECT_NEAR(m.m[1][1], r.up.y, 1e-3f) << r.what;
        EXPECT_NEAR(m.m[2][2] * m.m[2][2] + m.m[2][0] * m.m[2][0] + m.m[2][1] * m.m[2][1], 1.0f, 1e-4f);
        // A turn about the upright axis would give the side axis a z part. The slope in this table
        // leans along x, so tilting alone leaves that part at 0.
        EXPECT_NEAR(m.m[0][2], 0.0f, 1e-3f) << "the heading kept: " << r.what;
        ASSERT_EQ(w.heights.size(), 2u) << r.what;
        EXPECT_FLOAT_EQ(w.heights[0], r.at.y) << r.what;
        ASSERT_EQ(w.normals.size(), 1u) << r.what;
        EXPECT_EQ(w.normals[0].y, 1.0f) << "one foot: an upright slope: " << r.what;
    }
}

TEST(ik_ground_targets, theReportTakesPlantedFeetAndTheSlopeBetweenFrontAndBack) {
    fake_world w;
    ik_owner_view v = w.view();
    v.ground = true;
    ik_chain_state_list states;
    // The chain number is the state's index, read after the state is added. Only the x of the
    // place decides the floor, because the ray starts from the probe height and not from the
    // foot's y.
    auto foot = [&](vec3f at, float phase) {
        ik_chain_state* s = states.emplace_back();
        s->kind = ik_kind_ground;
        s->chain = uint16_t(states.size() - 1);
        s->total_weight = 1.0f;
        s->probe_height = 1.125f;
        s->phase = phase;
        s->target.position = {at.x, at.y, at.z, 1.0f};
    };
    // Facing +z: the back foot on the low floor, the front one on the high, a third in its swing.
    foot({-0.1f, 0.0f, -0.3f}, 0.0f);
    foot({0.1f, 0.0f, 0.3f}, 0.05f);
    // The phase of 0.5 puts this foot in its swing, while 0.05 above still counts as planted.
    foot({0.1f, 0.0f, 0.6f}, 0.5f);
    ik_ground_targets(states, v);
    ASSERT_EQ(w.heights.size(), 2u);
    EXPECT_FLOAT_EQ(w.heights[0], 0.2f);
    EXPECT_FLOAT_EQ(w.heights[1], 0.4f) << "the foot in its swing left out";
    ASSERT_EQ(w.normals.size(), 1u);
    // Back (-0.1, 0.2, -0.3) to front (0.1, 0.4, 0.6): the slope rises toward +z.
    const vec3f d = vec3f{0.1f, 0.4f, 0.6f} - vec3f{-0.1f, 0.2f, -0.3f};
    const vec3f n = w.normals[0];
    EXPECT_NEAR(dot(n, d), 0.0f, 1e-4f);
    EXPECT_NEAR(n.x, 0.0f, 1e-4f);
    EXPECT_GT(n.y, 0.9f);
    // The normal across the rise (0.2, 0.2, 0.9) without an x part is about (0, 0.976, -0.217): it
    // leans back from the climb.
    EXPECT_LT(n.z, 0.0f);
}

TEST(ik_ground_targets, aHandTakesItsAttachPoseWithinTheAttachDistance) {
    struct row {
        const char* what;
        bool answer;
        float away, distance;
        bool taken;
    } rows[] = {
        {"within the distance", true, 0.1f, 0.156f, true},
        {"0.2 away with 0.156 cancels", true, 0.2f, 0.156f, false},
        {"no answer cancels", false, 0.0f, 0.156f, false},
    };
    for (const row& r : rows) {
        fake_world w;
        w.attach_answer = r.answer;
        // The attach pose lies the given distance from the hand along x. In the last row it is
        // exactly at the hand, so only the missing answer can cancel it.
        w.attach_at = {0.5f + r.away, 1.0f, 0.0f};
        ik_chain_state_list states;
        ik_chain_state* s = states.emplace_back();
        s->kind = ik_kind_attach;
        s->name = str_shared("weapon_left");
        s->total_weight = 1.0f;
        s->attach_distance = r.distance;
        s->target.position = {0.5f, 1.0f, 0.0f, 1.0f};
        ik_ground_targets(states, w.view());
        EXPECT_TRUE(w.rays.empty()) << r.what;
        EXPECT_EQ(s->total_weight > 0.0f, r.taken) << r.what;
        // A cancelled hand keeps the target it had, even though the callback has filled in a
        // position.
        EXPECT_NEAR(s->target.position.x, r.taken ? 0.5f + r.away : 0.5f, 1e-6f) << r.what;
    }
}

TEST(ik_smooth_targets, rotationByTheFrameHeightByAShareAndAttachesNever) {
    // A quarter turn about y as the new target against an unturned history.
    const float h = std::sqrt(0.5f);
    struct row {
        const char* what;
        // The share of rotation is the time over 330 ms, capped at 1. The share of height kept
        // depends on the step: 0.8 for a step of 0.2 and 0.9 for one of 0.05, with the kinds 7, 8
        // and attach as exceptions.
        uint8_t kind;
        uint32_t ms;
        float step;
        float turned; // share of the way to the new rotation (of its quaternion's lerp)
        float kept;   // share of the previous height kept
    } rows[] = {
        {"33 ms: a tenth of the way", ik_kind_ground, 33, 0.2f, 0.1f, 0.8f},
        {"330 ms: outright", ik_kind_ground, 330, 0.05f, 1.0f, 0.9f},
        {"longer still: outright", ik_kind_ground, 1000, 0.05f, 1.0f, 0.9f},
        {"kind 8 keeps half", 8, 33, 0.2f, 0.1f, 0.5f},
        {"kind 7 keeps its rotation", 7, 33, 0.2f, 1.0f, 0.8f},
        {"an attach is never smoothed", ik_kind_attach, 33, 0.2f, 1.0f, 0.0f},
    };
    for (const row& r : rows) {
        ik_chain_state_list states;
        ik_chain_state* s = states.emplace_back();
        s->kind = r.kind;
        // History is indexed by chain, so using chain 1 makes it grow to two entries and leaves
        // entry 0 as a chain that was never seen.
        s->chain = 1;
        s->total_weight = 1.0f;
        u_vector<ik_history_entry> history;
        // The first pass only records the state as it is, at height 0 and unturned. The second
        // pass below is the one that smooths against it.
        ik_smooth_targets(history, states, 33);
        if (r.kind == ik_kind_attach) {
            EXPECT_EQ(history.size(), 0u) << r.what;
        } else {
            ASSERT_EQ(history.size(), 2u) << r.what;
            EXPECT_EQ(history[0].reset, 1) << "a chain not seen starts over: " << r.what;
            EXPECT_EQ(history[1].reset, 0) << r.what;
        }
        s->target.rotation = {0.0f, h, 0.0f, h};
        s->target.position.y = r.step;
        ik_smooth_targets(history, states, r.ms);
        // The previous height is 0, so just the new share remains: with 0.8 kept, a step of 0.2
        // gives 0.04.
        EXPECT_NEAR(s->target.position.y, (1.0f - r.kept) * r.step, 1e-5f) << r.what;
        // The lerp from the unturned (0, 0, 0, 1) to the quarter turn, then normalized. At a tenth
        // of the way y is 0.0707 and w 0.9707, which gives a y of about 0.073.
        const quatf want = pose_normalize_fast({0.0f, r.turned * h, 0.0f, 1.0f - r.turned + r.turned * h});
        EXPECT_NEAR(s->target.rotation.y, want.y, 2e-3f) << r.what;
    }
    // A chain missing one update is taken as it is on the next.
    ik_chain_state_list states;
    ik_chain_state* s = states.emplace_back();
    s->kind = ik_kind_ground;
    s->chain = 0;
    s->total_weight = 1.0f;
    u_vector<ik_history_entry> history;
    ik_smooth_targets(history, states, 33);
    // A weight of 0 makes the chain count as missing in the next pass, which has to mark its
    // history entry for a fresh start.
    s->total_weight = 0.0f;
    ik_smooth_targets(history, states, 33);
    s->total_weight = 1.0f;
    s->target.position.y = 0.3f;
    ik_smooth_targets(history, states, 33);
    // The full 0.3 comes through. Blended with the old height of 0 it would be lower.
    EXPECT_FLOAT_EQ(s->target.position.y, 0.3f);
}

// The goal (0, 0.3, 0.2) is about 0.728 from the hip, inside the reach of about 0.902. The chains
// that cannot be solved have to leave both the solved list empty and the pose untouched.
TEST(ik_solve_chains, theEndBoneLandsOnItsTargetOrTheChainStaysAsAnimated) {
    matrix world = matrix::identity();
    world.m[3][0] = 2.0f; // the owner stands 2 m along x
    struct row {
        const char* what;
        vec3f goal;    // relative to the owner (a request relative to 0xFFFF)
        bool straight; // a leg animated straight, without knee direction
        bool bent;
        uint16_t b0 = 1; // the chain's named root
    } rows[] = {
        {"a chain naming another root than its end's grandparent", {0.0f, 0.3f, 0.2f}, false, false, 0},
        {"within reach, relative to the owner", {0.0f, 0.3f, 0.2f}, false, true},
        {"without knee direction, in the plane of its bend", {0.0f, 0.3f, 0.2f}, false, true},
        {"on the chain's root: no direction", {0.0f, 1.0f, 0.0f}, false, false},
        {"a straight leg without knee direction", {0.0f, 0.3f, 0.2f}, true, false},
    };
    for (const row& r : rows) {
        leg l;
        // The third row is picked by its place in the table, so adding or moving rows above it
        // would take the knee direction from the wrong one.
        if (r.straight || &r == &rows[2]) l.chain.knee_dir = {0.0f, 0.0f, 0.0f, 0.0f};
        // With both z offsets 0 the three joints are in line, so the pose has no bend plane to
        // take the place of the missing knee direction.
        if (r.straight) l.pose[2].translation.z = l.pose[3].translation.z = 0.0f;
        l.chain.b0 = r.b0;
        const vec3f animated = l.foot(world);
        ik_request q;
        q.kind = ik_kind_relative;
        q.chain = 0;
        q.weight = 1.0f;
        q.position = {r.goal.x, r.goal.y, r.goal.z, 1.0f};
        ik_request_buckets b;
        b.begin(1, 0, false);
        b.add(q);
        bone_matrix_cache c = l.cache(world);
        ik_owner_view owner;
        owner.world = world;
        // The list starts empty and no targets pass runs: the solve takes the goal of a relative
        // request straight from the buckets.
        ik_chain_state_list states;
        u_small_vector<uint16_t, 12> solved;
        ik_solve_chains(states, b, c, l.pose, &l.chain, 1, owner, solved);
        const vec3f at = l.foot(world);
        if (r.bent) {
            ASSERT_EQ(solved.size(), 1u) << r.what;
            // The foot is measured in world space, so the owner's 2 m along x are added to the
            // goal.
            EXPECT_NEAR(length(at - (r.goal + vec3f{2.0f, 0.0f, 0.0f})), 0.0f, 1e-3f) << r.what;
        } else {
            EXPECT_TRUE(solved.empty()) << r.what;
            EXPECT_NEAR(length(at - animated), 0.0f, 1e-5f) << r.what;
        }
    }
}

TEST(ik_chain_targets, thePassesTakeNothingFromTheHeapWithinTheirInlineRoom) {
    leg l;
    fake_world w;
    // The fake's own vectors get their room before counting starts. Otherwise their growth would
    // be charged to the passes.
    w.rays.reserve(64);
    w.heights.resize(2);
    ik_chain_state_list states;
    u_vector<ik_history_entry> history;
    history.reserve(4);
    std::vector<ik_request> requests;
    // The four requests all go to chain 0 with locks and weights from 0.2 to 0.5, so merging,
    // locking and solving are all at work while the calls are counted.
    for (int i = 0; i < 4; ++i)
        requests.push_back(ground_request(0.2f + 0.1f * float(i), 1.0f));
    u_small_vector<uint16_t, 12> solved;
    ik_request_buckets b;
    const ik_owner_view owner = w.view();
    // Four updates, at 1000, 1033, 1066 and 1099. The gaps are under 100 ms, so the lock started
    // by the first solve is not dropped for lateness.
    for (uint32_t t = 1000; t < 1100; t += 33) {
        // The count is read anew for each update, the first included, so the containers may not
        // take heap memory even while they fill for the first time.
        const uint64_t before = global_heap::calls_on_this_thread();
        b.begin(4, int32_t(t), false);
        b.distribute(requests.data(), uint32_t(requests.size()));
        bone_matrix_cache c = l.cache();
        // The passes run in the order their data needs: targets from the requests, then the
        // ground, then smoothing against the last update, and the solve last onto the result.
        ik_chain_targets(states, b, c, l.pose, &l.chain, 1, owner, t);
        ik_ground_targets(states, owner);
        ik_smooth_targets(history, states, 33);
        solved.clear();
        ik_solve_chains(states, b, c, l.pose, &l.chain, 1, owner, solved);
        EXPECT_EQ(global_heap::calls_on_this_thread(), before) << t;
    }
}
