/*
 * Builds small skeletons directly through their add calls, without a file, and checks name lookup,
 * bind matrices, motion choice, id mapping and reference counting. Bones, locators and aux bones
 * share one run of ids in that order, so the expected numbers follow from the order of the add
 * calls. A skeleton_instance is then laid over a skeleton to hold what varies per user: bone
 * matrices, visibility, owner and partition. Material lookup is tested apart from skeletons and
 * goes through one process-wide pointer, which its test has to clear again. The random tests set
 * the engine seed first, so their results repeat.
 */
#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <set>

#include "animation/data/material_lookup.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/engine_random.h"

namespace {

vec4f axis_angle(float x, float y, float z, float a) {
    const float s = std::sin(a / 2);
    return {x * s, y * s, z * s, std::cos(a / 2)};
}

// Bones root, spine, arm; a locator named like a bone, one on a locator, and an aux bone.
ref_ptr<skeleton> named_skeleton() {
    // Bones take ids 0 to 2, locators 3 and 4, and the aux bone 5. Bones name their parent by id,
    // locators and aux bones by name, so the parents are added first.
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
    s->add_bone("spine", 0, {0, 0, 0, 1}, {0, 1, 0, 0});
    s->add_bone("arm", 1, {0, 0, 0, 1}, {0.5f, 0, 0, 0});
    // The locator has the same name as its parent. The parent must resolve to bone 1, not to the
    // locator itself.
    s->add_locator("spine", str_shared("spine"), {0, 0, 0, 1}, {0, 0, 0, 0}, 1);
    s->add_locator("loc_tip", str_shared("spine"), {0, 0, 0, 1}, {0, 0, 1, 0}, 2);
    s->add_aux_bone("aux_cloth", str_shared("loc_tip"), matrix::identity());
    s->add_param("move_speed", 0, 5, 0);
    s->add_param("move_yaw", -180, 180, 360);
    // Repeats a name with another range; lookup by name must go on giving index 0.
    s->add_param("move_speed", 1, 2, 0);
    return s;
}

// One bone is enough here, since these motions are only looked up by name and never played.
ref_ptr<skeleton> motion_skeleton(std::initializer_list<const char*> names) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    for (const char* n : names) {
        skeleton::motion_keys k;
        k.name = n;
        k.frames = 10;
        s->add_motion(k);
    }
    return s;
}

} // namespace

TEST(skeleton, namesResolveInTheOneIdSpace) {
    const ref_ptr<skeleton> s = named_skeleton();
    skeleton_instance inst(s.get());
    EXPECT_EQ(s->find_bone(str_shared("arm")), 2);
    EXPECT_EQ(s->find_locator(str_shared("loc_tip")), 4);
    EXPECT_EQ(s->find_aux_bone(str_shared("aux_cloth")), 5);
    EXPECT_EQ(inst.find_bone_id(str_shared("spine")), 1) << "a bone wins over a locator of its name";
    EXPECT_EQ(inst.find_bone_id(str_shared("aux_cloth")), 5);
    EXPECT_EQ(s->find_param(str_shared("move_speed")), 0) << "the first of a repeated name";
    EXPECT_EQ(s->find_param(str_shared("move_yaw")), 1);
    // A null handle (never interned) and a name nothing uses give none everywhere.
    for (const str_shared& n : {str_shared(), str_shared("nobody_uses_this_name")}) {
        EXPECT_EQ(s->find_bone(n), bone_none);
        EXPECT_EQ(s->find_locator(n), bone_none);
        EXPECT_EQ(s->find_aux_bone(n), bone_none);
        EXPECT_EQ(s->find_param(n), bone_none);
        EXPECT_EQ(s->find_motion(n), bone_none);
        EXPECT_EQ(s->pick_motion(n), bone_none);
        EXPECT_EQ(inst.find_bone_id(n), bone_none);
    }
    // A skeleton with no parameters at all must also answer none.
    EXPECT_EQ(skeleton().find_param(str_shared("move_speed")), bone_none);
    // Locators keep their parent's id and the file's two flag bits swapped.
    const skeleton::locator* a = s->locator_at(3);
    const skeleton::locator* b = s->locator_at(4);
    // Stops the test before the pointers are used, as an id outside the locators' range would give
    // no object to read.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->parent_id, 1);
    EXPECT_EQ(a->flags, 2);
    EXPECT_EQ(b->flags, 1);
    EXPECT_EQ(s->aux_bone_at(5)->parent_id, 4);
    // Only the bone "arm" counts as a child, although both locators name "spine" as their parent.
    EXPECT_EQ(s->bone_at(1)->children.size(), 1u);
    EXPECT_EQ(s->bone_at(2)->parent, str_shared("spine"));
    // A root's parent reads back as the empty name, although it was added by the id bone_none.
    EXPECT_EQ(s->bone_at(0)->parent, str_shared(""));
    EXPECT_EQ(s->root_bone(), 0);
}

TEST(skeleton, theInverseBindUndoesTheModelBindOfARotatedChain) {
    ref_ptr<skeleton> s(new skeleton);
    // Stored rotations need not be unit length: the bind normalises them.
    ASSERT_TRUE(s->add_bone("root", bone_none, axis_angle(0, 0, 1, 0.7f) * 2.0f, {1, 2, 3, 0}));
    ASSERT_TRUE(s->add_bone("mid", 0, axis_angle(1, 0, 0, -1.1f), {0, 1.5f, 0, 0}));
    ASSERT_TRUE(s->add_bone("tip", 1, axis_angle(0.6f, 0.8f, 0, 2.0f), {0.2f, 0, 0.9f, 0}));
    for (uint16_t i = 0; i < 3; ++i) {
        const skeleton::bone& b = *s->bone_at(i);
        // inverse_bind stores three rows of four, transposed against matrix, which keeps
        // translation in row 3. The copy swaps the indices back, and the identity supplies the
        // missing last column 0, 0, 0, 1.
        matrix inv = matrix::identity();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                inv.m[c][r] = b.inverse_bind.m[r][c];
        const matrix p = matrix_mul(inv, b.rest);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(p.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f) << i << " " << r << "," << c;
    }
    // The model bind is the chain of local binds.
    EXPECT_NEAR(s->bone_at(1)->rest.m[3][0], 1.0f + 1.5f * std::sin(0.7f), 1e-5f);
    skeleton_instance inst(s.get());
    // A new instance starts in the bind pose, before any matrix is set.
    EXPECT_EQ(inst.bone_matrix(2).m[3][2], s->bone_at(2)->rest.m[3][2]);
}

TEST(skeleton, collectionsChooseAmongTheirMembers) {
    const ref_ptr<skeleton> s = motion_skeleton({"a", "b", "c", "d", "solo", "light", "heavy"});
    const skeleton::collection_member four[4] = {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}};
    const skeleton::collection_member one[1] = {{"solo", 5}};
    const skeleton::collection_member weighted[2] = {{"light", 1}, {"heavy", 3}};
    ASSERT_TRUE(s->add_collection("idle", four, 4));
    ASSERT_TRUE(s->add_collection("single", one, 1));
    ASSERT_TRUE(s->add_collection("pair", weighted, 2));
    const skeleton::collection_member stray[1] = {{"nothing", 1}};
    EXPECT_FALSE(s->add_collection("stray", stray, 1)) << "members name motions of the set";

    // One member draws nothing.
    engine_random_seed(77);
    // Both calls come before the state is read, so neither the collection nor the plain motion
    // name may advance the generator.
    EXPECT_EQ(s->find_motion(str_shared("single")), s->find_motion(str_shared("solo")));
    EXPECT_EQ(engine_random_state(), 77u);

    // Equal weights with a mask: four calls give the four members, and the fifth, starting the next
    // cycle, is never the fourth again; the cycle after it holds the three others.
    for (uint32_t seed = 1; seed < 60; ++seed) {
        engine_random_seed(seed * 7919u);
        // The mask carries what has been played from one call to the next. It starts at 0 for each
        // seed and must be the same variable through both cycles.
        uint32_t mask = 0;
        std::set<uint16_t> first;
        uint16_t fourth = bone_none;
        // The assignment inside insert leaves the last pick in fourth, while the set counts
        // distinct picks.
        for (int i = 0; i < 4; ++i)
            first.insert(fourth = s->find_motion(str_shared("idle"), &mask));
        EXPECT_EQ(first.size(), 4u) << seed;
        // If the first cycle ran b, d, a, c, these three calls must give a, b and d in some order:
        // c is held back until the others have played.
        std::set<uint16_t> next;
        for (int i = 0; i < 3; ++i)
            next.insert(s->find_motion(str_shared("idle"), &mask));
        EXPECT_EQ(next.size(), 3u) << seed;
        EXPECT_EQ(next.count(fourth), 0u) << seed;
    }

    // Weights (1, 3): the second about three times in four.
    engine_random_seed(12345);
    // A plain motion name resolves to its own id, which the draws below are compared with.
    const uint16_t heavy = s->find_motion(str_shared("heavy"));
    int heavy_count = 0;
    for (int i = 0; i < 4000; ++i)
        heavy_count += s->pick_motion(str_shared("pair")) == heavy;
    // The expected share is 3 / (1 + 3). Over 4000 draws the standard deviation is about 0.007, so
    // 0.03 leaves more than four of them.
    EXPECT_NEAR(heavy_count / 4000.0, 0.75, 0.03);
}

TEST(skeleton, withoutMotionSetNoNameIsAMotion) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    const skeleton::collection_member m[1] = {{"walk", 1}};
    // With no motion set there is nothing to check members against, so the call succeeds, whereas
    // "stray" is refused on a skeleton that has motions.
    ASSERT_TRUE(s->add_collection("walks", m, 1));
    EXPECT_FALSE(s->has_motion_set());
    EXPECT_EQ(s->find_motion(str_shared("walks")), bone_none);
    EXPECT_EQ(s->find_motion(str_shared("walk")), bone_none);
}

TEST(skeleton, idsMapThroughTheModelsVariantThenItsBase) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    model_id_table t;
    for (pair_u16 p : {pair_u16{1, 10}, pair_u16{2, 20}, pair_u16{5, 50}})
        t.base.push_back(p);
    t.variants.push_back(model_id_variant());
    // Id 1 is in both tables, to show that the variant wins; id 7 is only in the variant, to show
    // that the base does not know it.
    t.variants[0].entries.push_back(pair_u16{1, 11});
    t.variants[0].entries.push_back(pair_u16{7, 77});
    struct row {
        uint16_t variant, id, mapped;
    };
    // Only variant 0 exists, so 1 and 9 fall straight through to the base: (1, 1) gives 10 and (9,
    // 5) gives 50, but (9, 7) gives 0xFFFF. Within variant 0, id 2 is missing and falls back to
    // 20, while id 3 is in neither table.
    for (const row& r : {row{0, 1, 11}, row{0, 7, 77}, row{0, 2, 20}, row{0, 3, 0xFFFF}, row{1, 1, 10},
                         row{9, 7, 0xFFFF}, row{9, 5, 50}}) {
        skeleton_instance inst(s.get(), &t, r.variant);
        EXPECT_EQ(inst.map_id(r.id), r.mapped) << r.variant << " " << r.id;
    }
    EXPECT_EQ(skeleton_instance(s.get()).map_id(1), 0xFFFF);
    EXPECT_EQ(pair_table_find(nullptr, 0, 1), 0xFFFF);
}

TEST(skeleton, aReleaseThatMeetsANewReferenceLeavesTheSkeletonAlive) {
    // A raw pointer, because the count is moved by hand and a ref_ptr would add its own changes to
    // it.
    skeleton* s = new skeleton;
    s->add_ref();
    // The holder's count has reached 0 while another holder takes a reference.
    s->header().count.fetch_sub(1);
    ASSERT_TRUE(s->add_ref());
    EXPECT_FALSE(skeleton_release_last(s));
    EXPECT_EQ(s->ref_count(), 1);
    // The pointer is dead after this call.
    EXPECT_TRUE(s->release()) << "the last real release destroys it";
}

namespace {
// Each kind has its own names, so a lookup that asked the wrong table would return 0xFFFF.
struct two_materials : game_material_lookup {
    uint16_t find_material(const str_shared& name) const override {
        return name == str_shared("metal") ? 3 : (name == str_shared("wood") ? 7 : uint16_t(0xFFFF));
    }
    uint16_t find_melee(const str_shared& name) const override {
        return name == str_shared("fist") ? 1 : 0xFFFF;
    }
    uint16_t find_step(const str_shared& name) const override {
        return name == str_shared("boot") ? 2 : 0xFFFF;
    }
};
} // namespace

TEST(material_lookup, namesResolveThroughTheInstalledLibraryOnly) {
    // Holds only while no other test has left a lookup installed.
    EXPECT_EQ(anim_find_material(str_shared("metal")), 0xFFFF);
    two_materials lib;
    anim_set_material_lookup(&lib);
    EXPECT_EQ(anim_find_material(str_shared("wood")), 7);
    EXPECT_EQ(anim_find_material(str_shared("glass")), 0xFFFF);
    EXPECT_EQ(anim_find_melee(str_shared("fist")), 1);
    EXPECT_EQ(anim_find_step(str_shared("boot")), 2);
    // "fist" is a melee name and must not be found among the steps.
    EXPECT_EQ(anim_find_step(str_shared("fist")), 0xFFFF);
    // lib is a local object, so the global pointer must be cleared before it goes out of scope.
    // The checks in between are EXPECTs, which let a failing test still reach this line.
    anim_set_material_lookup(nullptr);
    EXPECT_EQ(anim_find_melee(str_shared("fist")), 0xFFFF);
    EXPECT_EQ(anim_find_material(str_shared("wood")), 0xFFFF);
}

TEST(skeleton_instance, everyBoneStartsVisibleAndIdsPastTheBonesNeverAre) {
    ref_ptr<skeleton> s(new skeleton);
    // A chain of 130 bones, more than a skeleton file may hold, gives real bones beyond id 127.
    for (uint16_t i = 0; i < 130; ++i)
        ASSERT_TRUE(s->add_bone(str_shared(("v" + std::to_string(i)).c_str()),
                                i ? uint16_t(i - 1) : bone_none, matrix::identity()));
    skeleton_instance inst(s.get());
    // Bones 128 and 129 exist but can neither be seen nor switched. The pair 31 and 32 checks
    // neighbouring ids on either side of a multiple of 32.
    const struct {
        uint16_t bone;
        bool visible, settable;
    } rows[] = {{0, true, true},     {31, true, true},    {32, true, true},      {127, true, true},
                {128, false, false}, {129, false, false}, {0xFFFF, false, false}};
    for (const auto& r : rows) {
        EXPECT_EQ(inst.bone_visible(r.bone), r.visible) << r.bone;
        EXPECT_EQ(inst.set_bone_visible(r.bone, false), r.settable) << r.bone;
        EXPECT_FALSE(inst.bone_visible(r.bone)) << r.bone;
    }
    EXPECT_TRUE(inst.bone_visible(33)) << "hiding one bone leaves its neighbours";
    EXPECT_TRUE(inst.set_bone_visible(32, true));
    EXPECT_TRUE(inst.bone_visible(32));
    // With one bone, id 1 is well below 128 and still has to be refused: the skeleton's own bone
    // count bounds visibility too.
    ref_ptr<skeleton> small(new skeleton);
    small->add_bone(str_shared("only"), bone_none, matrix::identity());
    skeleton_instance one(small.get());
    EXPECT_TRUE(one.bone_visible(0));
    EXPECT_FALSE(one.bone_visible(1)) << "past the bones";
    EXPECT_FALSE(one.set_bone_visible(1, true));
    EXPECT_FALSE(skeleton_instance(nullptr).bone_visible(0));
}

TEST(skeleton_instance, aResetDropsTheControllerOwnerAndPartitionAndShowsEveryBone) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone(str_shared("r0"), bone_none, matrix::identity());
    s->add_bone(str_shared("r1"), 0, matrix::identity());
    skeleton_instance inst(s.get());
    ASSERT_NE(inst.create_simple_skeleton(), nullptr);
    ASSERT_TRUE(inst.set_bone_visible(1, false));
    ref_ptr<skeleton> keeper(new skeleton); // any counted object stands for the owner
    // keeper stays alive to the end of the test, so an empty owner after the reset means that the
    // link was dropped, not that its target died.
    weak_link* cell = keeper->get_weak_link();
    ASSERT_NE(cell, nullptr);
    inst.owner.assign(cell);
    inst.partition = 3;
    inst.reset();
    EXPECT_EQ(inst.simple(), nullptr);
    EXPECT_TRUE(inst.bone_visible(1));
    // Showing every bone stops at the bone count, here 2.
    EXPECT_FALSE(inst.bone_visible(2));
    EXPECT_EQ(inst.partition, 0xFF);
    EXPECT_FALSE(inst.owner.get<skeleton>()) << "the owner link is released";
    EXPECT_EQ(inst.get_skeleton(), s.get()) << "the skeleton stays";
    EXPECT_NE(inst.create_simple_skeleton(), nullptr) << "a new controller can be made";
}

namespace {

// Translation lives in row 3, so points are row vectors and matrix_mul(a, b) applies a first.
matrix translation(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// The tolerance is absolute per element, which suits the small values used here.
bool near(const matrix& a, const matrix& b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::fabs(a.m[i][j] - b.m[i][j]) > 1e-4f) return false;
    return true;
}

} // namespace

TEST(skeleton_instance, skinningTakesBindPoseVerticesWhereTheBonesAreForAllBonesOrAPartition) {
    ref_ptr<skeleton> s(new skeleton);
    matrix turned = translation(0.0f, 1.0f, 0.0f);
    // A quarter turn about z that takes +x to +y and +y to -x. With a rotation in the bind, a
    // wrong multiplication order no longer cancels out as it could with translations alone.
    turned.m[0][0] = 0.0f, turned.m[0][1] = 1.0f, turned.m[1][0] = -1.0f, turned.m[1][1] = 0.0f;
    ASSERT_TRUE(s->add_bone(str_shared("s0"), bone_none, translation(0.0f, 0.0f, 1.0f)));
    ASSERT_TRUE(s->add_bone(str_shared("s1"), 0, turned));
    ASSERT_TRUE(s->add_bone(str_shared("s2"), 1, translation(2.0f, 1.0f, 0.0f)));
    // Weight 0 leaves a bone out and any other value takes it in, so this partition covers bones 1
    // and 2.
    const uint8_t upper[3] = {0, 255, 128};
    ASSERT_TRUE(s->add_bone_part(str_shared("upper"), upper));
    skeleton_instance inst(s.get());
    matrix out[3];
    ASSERT_EQ(inst.build_skinning(out, 3), 3u);
    for (const matrix& m : out)
        EXPECT_TRUE(near(m, matrix::identity())) << "the bind pose skins to itself";
    // Bone 1 moved by (0, 0, 5): a bind vertex of it moves with it.
    inst.set_bone_matrix(1, matrix_mul(turned, translation(0.0f, 0.0f, 5.0f)));
    ASSERT_EQ(inst.build_skinning(out, 3), 3u);
    // The bind turn cancels and only the move remains: (0.5, 1, 0) ends at z = 5 with x still 0.5.
    const vec3f v = transform_point({0.5f, 1.0f, 0.0f}, out[1]);
    EXPECT_NEAR(v.z, 5.0f, 1e-4f);
    EXPECT_NEAR(v.x, 0.5f, 1e-4f);
    // Bone 2 is a child of bone 1 but stays put, so setting one bone's matrix does not carry its
    // children along.
    EXPECT_TRUE(near(out[2], matrix::identity()));
    // The partition writes the bones it weights and leaves the others.
    matrix marked[3] = {translation(9, 9, 9), translation(9, 9, 9), translation(9, 9, 9)};
    EXPECT_EQ(inst.build_skinning(marked, 3, s->find_bone_part(str_shared("upper"))), 2u);
    EXPECT_TRUE(near(marked[0], translation(9, 9, 9)));
    EXPECT_TRUE(near(marked[1], out[1]));
    EXPECT_EQ(inst.build_skinning(marked, 3, 7), 0u) << "no such partition";
    EXPECT_EQ(inst.build_skinning(marked, 1), 1u) << "the capacity bounds it";
}
