/*
 * Poses locators on small skeletons built in memory and compares the resulting matrices with
 * values worked out by hand. Three routes lead to a pose: base and additive entry lists passed in
 * directly, playing motions that carry tracks for the locator, and an entry source that is asked
 * on behalf of a request. Helpers build the skeletons and motions, and the tests walk tables of
 * cases over them. The expected positions add up bind offsets along the parents, so a change to a
 * helper skeleton shifts the numbers in the tables that use it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "animation/data/motion_writer.h"
#include "animation/pose/locator_request.h"
#include "animation/pose/pose_entry.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/quaternion.h"
#include "core/memory/global_heap.h"

namespace {

// Bone 0 at the origin, bone 1 one up; the locator (id 2) one forward of bone 1.
ref_ptr<skeleton> locator_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    matrix up = matrix::identity();
    // Row 3 of a matrix holds the translation, so this is y = 1; the tests read x, y and z from
    // m[3][0], m[3][1] and m[3][2].
    up.m[3][1] = 1.0f;
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("hand", 0, up);
    // Locators are numbered after the bones, so with two bones this one gets id 2. Another bone
    // here would move that id, which the tests also use as a plain number.
    s->add_locator("loc_hand", "hand", {0, 0, 0, 1}, {0, 0, 1, 0});
    return s;
}

pose_entry entry(uint16_t parent, quatf q, vec4f t, float w) {
    pose_entry e;
    e.parent_id = parent;
    e.rotation = q;
    e.translation = t;
    e.weight = w;
    return e;
}

// The sine and cosine of 45 degrees are both sqrt(0.5), which makes z90 a quarter turn about z in
// x, y, z, w order.
const float r = std::sqrt(0.5f);
const quatf id{0, 0, 0, 1}, z90{0, 0, r, r};

} // namespace

TEST(locator_eval, entriesBlendAdditivesApplyByTheirShareAndReachModelSpace) {
    ref_ptr<skeleton> s = locator_skeleton();
    skeleton_instance inst(s.get());
    const uint16_t loc = inst.find_locator_id(str_shared("loc_hand"));
    ASSERT_EQ(loc, 2u);
    matrix shifted = matrix::identity();
    shifted.m[3][1] = 1.0f;
    // These repeat the bind pose, with bone 1 at (0, 1, 0), so the rows with and without matrices
    // share one frame.
    const matrix model[2] = {matrix::identity(), shifted};
    struct row {
        const char* what;
        std::vector<pose_entry> base, additive;
        bool with_model;
        quatf q;
        vec3f t;
        // Applies to the rotation; positions are held to 1e-5 in every row.
        float tol;
    };
    // An additive's share is its weight over the base's: 0.25 / 0.5 takes half of (0, 0, 2), which
    // with the base (1, 0, 0) on bone 1 at (0, 1, 0) ends at (1, 1, 1). Half the quarter turn is
    // 45 degrees, and 0.3927 radians is half of that, as a quaternion needs. In the last row the
    // parent is id 2 while two matrices are given, so the locator's own bind at (0, 1, 1) comes
    // from the skeleton and the entry moves it to (1, 1, 1).
    const row rows[] = {
        {"no base entry: the bind on the parent",
         {},
         {entry(1, z90, {5, 5, 5, 0}, 1)},
         false,
         id,
         {0, 1, 1},
         1e-6f},
        {"additive at the base's weight: all of it",
         {entry(1, id, {1, 0, 0, 0}, 0.5f)},
         {entry(1, z90, {0, 0, 2, 0}, 0.5f)},
         false,
         z90,
         {1, 1, 2},
         1e-5f},
        {"additive at half the base's weight: about half",
         {entry(1, id, {1, 0, 0, 0}, 0.5f)},
         {entry(1, z90, {0, 0, 2, 0}, 0.25f)},
         false,
         {0, 0, std::sin(0.3927f), std::cos(0.3927f)},
         {1, 1, 1},
         3e-3f},
        {"a base weight of 0 takes the whole additive",
         {entry(1, id, {1, 0, 0, 0}, 0.0f)},
         {entry(1, z90, {0, 0, 2, 0}, 0.3f)},
         false,
         z90,
         {1, 1, 2},
         1e-5f},
        {"an additive on another parent changes nothing",
         {entry(1, id, {1, 0, 0, 0}, 0.5f)},
         {entry(0, z90, {0, 0, 2, 0}, 0.5f)},
         false,
         id,
         {1, 1, 0},
         1e-6f},
        {"two base entries of one parent merge",
         {entry(1, id, {1, 0, 0, 0}, 0.5f), entry(1, id, {3, 0, 0, 0}, 0.5f)},
         {},
         false,
         id,
         {2, 1, 0},
         1e-5f},
        // Not normalised: (0, 0, 0, 2) weighs twice in the blend, about 29 degrees instead of 45.
        {"model-space entries pass the model matrices as they are",
         {entry(bone_none, {0, 0, 0, 2}, {0, 0, 0, 0}, 0.5f), entry(0, z90, {0, 0, 0, 0}, 0.5f)},
         {},
         true,
         {0, 0, 0.2528f, 0.9675f},
         {0, 0, 0},
         1e-3f},
        {"a parent past the matrices is brought up to date instead",
         {entry(loc, id, {1, 0, 0, 0}, 1.0f)},
         {},
         true,
         id,
         {1, 1, 1},
         1e-6f},
    };
    for (const row& c : rows) {
        pose_entry_list base, additive;
        for (const pose_entry& e : c.base)
            base.push_back(e);
        for (const pose_entry& e : c.additive)
            additive.push_back(e);
        matrix out;
        ASSERT_TRUE(
            inst.eval_locator_from_entries(c.with_model ? model : nullptr, 2, loc, base, additive, out))
            << c.what;
        quatf q;
        quat_from_matrix(q, out.m, 0.1f, 1.0f);
        // q and -q are the same turn but differ in sign in every component. The table lists
        // rotations with positive w, so the other sign is turned over before the comparison.
        if (q.w < 0.0f) q = {-q.x, -q.y, -q.z, -q.w};
        EXPECT_NEAR(q.x, c.q.x, c.tol) << c.what;
        EXPECT_NEAR(q.y, c.q.y, c.tol) << c.what;
        EXPECT_NEAR(q.z, c.q.z, c.tol) << c.what;
        EXPECT_NEAR(q.w, c.q.w, c.tol) << c.what;
        EXPECT_NEAR(out.m[3][0], c.t.x, 1e-5f) << c.what;
        EXPECT_NEAR(out.m[3][1], c.t.y, 1e-5f) << c.what;
        EXPECT_NEAR(out.m[3][2], c.t.z, 1e-5f) << c.what;
    }
    pose_entry_list none, empty;
    matrix out;
    // Id 7 names nothing in this skeleton, so the call reports failure instead of falling back to
    // a bind.
    EXPECT_FALSE(inst.eval_locator_from_entries(nullptr, 0, 7, none, empty, out));
}

namespace {

// A motion that carries "loc_hand": turned a quarter about z, two forward, on the parent its parent
// track names.
uint16_t add_locator_motion(skeleton& s, const char* name, uint16_t parent) {
    motion_desc d;
    d.bone_count = 2;
    d.frame_count = 10;
    d.flags = motion_flag_looped;
    motion_locator_desc l;
    l.name = str_shared("loc_hand");
    // A constant track stores one value for the whole motion, so the expected pose does not depend
    // on the time being played.
    l.rotation.kind = track_constant;
    for (float v : {0.0f, 0.0f, r, r})
        l.rotation.values.push_back(v);
    l.translation.kind = track_constant;
    for (float v : {0.0f, 0.0f, 2.0f})
        l.translation.values.push_back(v);
    l.parent.kind = track_constant16;
    l.parent.comps = 1;
    // The parent id travels as a float, which is exact for the whole 16-bit range.
    l.parent.values.push_back(float(parent));
    // The cast moves the descriptor into the list, so l must not be read after this.
    d.locators.push_back(static_cast<motion_locator_desc&&>(l));
    u_vector32<uint8_t> file;
    // A failed write returns bone_none, the value the playing test's table uses for "nothing
    // plays". The caller has to check the ids first, or a failure would pass for that row.
    if (!motion_write(d, file)) return bone_none;
    return s.add_motion(str_shared(name), motion::load(file.data(), file.size(), name));
}

} // namespace

TEST(locator_eval, playingMotionsThatCarryALocatorPoseItOnTheParentTheyName) {
    ref_ptr<skeleton> s = locator_skeleton();
    const uint16_t on_root = add_locator_motion(*s, "on_root", 0);
    const uint16_t own = add_locator_motion(*s, "on_hand", 1);
    const uint16_t itself = add_locator_motion(*s, "on_itself", 2);
    ASSERT_TRUE(on_root != bone_none && own != bone_none && itself != bone_none);
    struct row {
        uint16_t motion; // bone_none: nothing plays
        vec3f t;
        bool turned;
    };
    // The motion's offset replaces the bind offset and is not added to it: (0, 0, 2) on the hand
    // at (0, 1, 0) gives (0, 1, 2), not (0, 1, 3).
    const row rows[] = {
        {bone_none, {0, 1, 1}, false}, // the bind on the hand
        {on_root, {0, 0, 2}, true},
        {own, {0, 1, 2}, true},
        {itself, {0, 1, 2}, true}, // a parent track naming the locator itself: its own parent
    };
    for (const row& c : rows) {
        // A new instance for each row keeps a motion played in one row out of the next.
        skeleton_instance inst(s.get());
        simple_skeleton* sk = inst.create_simple_skeleton();
        ASSERT_NE(sk, nullptr);
        if (c.motion != bone_none) {
            ASSERT_NE(sk->play(1, bone_none, c.motion, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
        }
        matrix out;
        ASSERT_TRUE(inst.locator_xform(2, out)) << c.motion;
        EXPECT_NEAR(out.m[3][0], c.t.x, 1e-5f) << c.motion;
        EXPECT_NEAR(out.m[3][1], c.t.y, 1e-5f) << c.motion;
        EXPECT_NEAR(out.m[3][2], c.t.z, 1e-5f) << c.motion;
        // The quarter turn about z as the bones store it: row 0 is (0, -1, 0).
        EXPECT_NEAR(out.m[0][1], c.turned ? -1.0f : 0.0f, 1e-5f) << c.motion;
        // The mask form gives the same for the locator's bit.
        const uint32_t mask[4] = {1u, 0, 0, 0};
        // One matrix is enough because the mask has a single bit. Mask bits count locators from 0,
        // so bit 0 is the locator whose id is 2.
        matrix by_mask[1];
        sk->evaluate_mask(mask, nullptr, 0, by_mask);
        EXPECT_NEAR(by_mask[0].m[3][2], c.t.z, 1e-5f) << c.motion;
        EXPECT_NEAR(by_mask[0].m[0][1], out.m[0][1], 1e-6f) << c.motion;
    }
}

namespace {

// Gives every second locator of a request an entry in model space at (id, 0, 0), and notes how often
// it was asked and what the heap held meanwhile.
struct counting_source final : pose_entry_source {
    int calls = 0;
    // Overwritten by each call, so it describes the whole request only when calls is 1.
    uint32_t asked = 0;
    uint64_t live_during = 0;
    bool gather_pose_entries(const uint32_t (&)[4], const uint16_t* locators, uint32_t n,
                             pose_entry_list* base, pose_entry_list*) override {
        ++calls;
        asked = n;
        // Read before any entry is pushed, so it shows what the caller had allocated for the
        // request and not what filling the lists may add.
        live_during = global_heap::instance()->allocation_count();
        // base[k] is the list of locators[k]. The odd lists stay empty, which is what makes those
        // locators come out at their bind.
        for (uint32_t k = 0; k < n; k += 2)
            base[k].push_back(entry(bone_none, id, {float(locators[k]), 0, 0, 0}, 1.0f));
        return true;
    }
};

ref_ptr<skeleton> many_locators(uint32_t n) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    // The root takes id 0, so locator i has id 1 + i. Its bind lies at y = i, which tells the
    // locators apart in the results.
    for (uint32_t i = 0; i < n; ++i) {
        // Room for "loc_", the ten digits of the largest 32-bit number and the terminator, 15
        // characters in all.
        char name[16];
        std::snprintf(name, sizeof name, "loc_%u", i);
        s->add_locator(str_shared(name), "root", {0, 0, 0, 1}, {0, float(i), 0, 0});
    }
    return s;
}

} // namespace

TEST(locator_request, aMaskGathersOnceAndLocatorsWithoutEntriesKeepTheirBind) {
    struct row {
        uint32_t locators;
        bool heap; // the lists went to the heap for the request
    };
    // 20 and 21 lie on either side of the size at which the lists move to the heap.
    for (const row& c : {row{3, false}, row{20, false}, row{21, true}}) {
        ref_ptr<skeleton> s = many_locators(c.locators);
        skeleton_instance inst(s.get());
        uint32_t mask[4] = {};
        for (uint32_t i = 0; i < c.locators; ++i)
            mask[i / 32] |= 1u << (i % 32);
        std::vector<matrix> out(c.locators);
        counting_source src;
        // Taken once the skeleton, the instance and the output exist, so a difference comes from
        // the request alone.
        const uint64_t before = global_heap::instance()->allocation_count();
        evaluate_mask(inst, &src, mask, nullptr, 0, out.data());
        EXPECT_EQ(global_heap::instance()->allocation_count(), before) << "given back";
        EXPECT_EQ(src.live_during > before, c.heap) << c.locators;
        EXPECT_EQ(src.calls, 1) << c.locators;
        EXPECT_EQ(src.asked, c.locators);
        for (uint32_t i = 0; i < c.locators; ++i) {
            const bool posed = i % 2 == 0;
            // Locator 2 is posed at its id, (3, 0, 0), while locator 3 keeps its bind (0, 3, 0).
            // Small whole numbers pass through unrounded, so the comparison can be exact.
            EXPECT_EQ(out[i].m[3][0], posed ? float(1 + i) : 0.0f) << i;
            EXPECT_EQ(out[i].m[3][1], posed ? 0.0f : float(i)) << i;
        }
    }
    // No source: every locator of the mask on its bind.
    ref_ptr<skeleton> s = many_locators(3);
    skeleton_instance inst(s.get());
    // Bits 0 and 2 are set. Results are placed by bit number and not packed, so the second one
    // lands in out[2].
    const uint32_t mask[4] = {0x5u, 0, 0, 0};
    matrix out[3] = {matrix::identity(), matrix::identity(), matrix::identity()};
    out[1].m[3][2] = 9.0f;
    evaluate_mask(inst, nullptr, mask, nullptr, 0, out);
    EXPECT_EQ(out[2].m[3][1], 2.0f);
    EXPECT_EQ(out[1].m[3][2], 9.0f) << "a locator outside the mask is left alone";
    // One locator: gathered alone; no base entry gives the bind.
    counting_source src;
    matrix one;
    // In a single request the locator stands at index 0, which the source poses, so id 2 gives x =
    // 2. In a mask of all three it would be index 1 and keep its bind.
    ASSERT_TRUE(evaluate_locator(inst, &src, 2, one));
    EXPECT_EQ(src.calls, 1);
    EXPECT_EQ(one.m[3][0], 2.0f);
    // The ids here end at 3. The call count is checked before this, so the test leaves open
    // whether a failed request asks the source.
    EXPECT_FALSE(evaluate_locator(inst, &src, 9, one));
}
