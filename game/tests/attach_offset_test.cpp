/*
 * Checks attach_offset on plain matrices and a small skeleton, then locator_world_pose on entities
 * found through a manager. offset_fixture builds a root, a hand bone, a grip locator on the hand
 * and two placements, the target's and the attached entity's. locator_fixture adds the manager,
 * the level and two registered entities with those same placements, so a direct attach_offset call
 * supplies the value the wrapper has to match. Results are judged with near(), since both a
 * missing input and a perfect fit give the identity.
 */
#include "game/entity/placement/attach_offset.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>

#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"
#include "urender/models/render_model.h"

namespace {
// The first Euler angle is fixed at 0.1, so a placement with yaw 0 is still rotated and not a pure
// translation.
matrix placed(float yaw, float x, float y, float z, float scale = 1.0f) {
    matrix m;
    matrix::set_euler(m, 0.1f, yaw, 0.0f);
    // Only the three axis rows are scaled. The translation is written afterwards, so a scale of 2
    // lengthens the axes without moving the entity.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] *= scale;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    m.m[3][3] = 1.0f;
    return m;
}

bool near(const matrix_43T& a, const matrix_43T& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a.m[r][c] - b.m[r][c]) > 1e-4f) return false;
    return true;
}

struct offset_fixture : ::testing::Test {
    void SetUp() override {
        skel = ref_ptr<skeleton>(new skeleton);
        // root becomes bone 0 and hand, its child, bone 1. The locator's parent index and the
        // bone_matrix(1) calls below depend on this order.
        skel->add_bone(str_shared("root"), bone_none, matrix::identity());
        skel->add_bone(str_shared("hand"), 0, placed(0.3f, 0.5f, 1.5f, 0.2f));
        skel->add_locator(str_shared("grip"), 1, placed(0.0f, 0.1f, 0.0f, 0.0f));
        inst = std::make_unique<skeleton_instance>(skel.get());
    }
    ref_ptr<skeleton> skel;
    std::unique_ptr<skeleton_instance> inst;
    // The two origins differ by (1, 1, 1) and the yaws by 1.5, so an offset computed from them
    // cannot be mistaken for the identity.
    matrix target = placed(1.0f, 10.0f, 0.0f, -4.0f);
    matrix attached = placed(-0.5f, 11.0f, 1.0f, -3.0f);
};

TEST_F(offset_fixture, missingInputsGiveTheIdentityAndAnExplicitPoseWins) {
    matrix_43T pose = matrix_43T::identity();
    // 42 is far outside what these placements give, so finding it in the result shows that the
    // explicit pose was taken over.
    pose.m[0][3] = 42.0f;
    struct miss_case {
        const char* what;
        const char* bone;
        bool target, skeleton, explicit_pose;
        bool identity;
    };
    // The second to fifth rows each lack one usable input and expect the identity. The last two
    // have everything and expect a real offset, once for a bone and once for a locator.
    for (const miss_case& c : {miss_case{"explicit, nothing else", "", false, false, true, false},
                               miss_case{"no bone name", "", true, true, false, true},
                               miss_case{"unknown bone", "foot", true, true, false, true},
                               miss_case{"no target", "hand", false, true, false, true},
                               miss_case{"no skeleton", "hand", true, false, false, true},
                               miss_case{"a bone", "hand", true, true, false, false},
                               miss_case{"a locator", "grip", true, true, false, false}}) {
        matrix_43T out;
        attach_offset(out, attached, c.target ? &target : nullptr, c.skeleton ? inst.get() : nullptr,
                      str_shared(c.bone), c.explicit_pose ? &pose : nullptr);
        // Comparing with the flag tests both directions: a row that should give an offset fails
        // when the identity comes back.
        EXPECT_EQ(near(out, matrix_43T::identity()), c.identity) << c.what;
        if (c.explicit_pose) {
            EXPECT_EQ(out.m[0][3], 42.0f) << c.what;
        }
    }
}

TEST_F(offset_fixture, aUniformScaleOfTheAttachedEntityDoesNotChangeTheOffset) {
    matrix_43T plain, scaled;
    attach_offset(plain, attached, &target, inst.get(), str_shared("hand"), nullptr);
    const matrix big = placed(-0.5f, 11.0f, 1.0f, -3.0f, 2.0f);
    attach_offset(scaled, big, &target, inst.get(), str_shared("hand"), nullptr);
    // A scale left in the offset would put a factor into its 3x3 part and fail here. The next
    // check keeps two identities from passing as a match.
    EXPECT_TRUE(near(plain, scaled));
    EXPECT_FALSE(near(plain, matrix_43T::identity()));
}

TEST_F(offset_fixture, anEntityExactlyAtTheBoneHasNoOffset) {
    // Translations sit in the last row, so products read from left to right: the hand relative to
    // the model, then the target's world placement.
    const matrix at_bone = matrix_mul(inst->bone_matrix(1), target);
    matrix_43T out;
    attach_offset(out, at_bone, &target, inst.get(), str_shared("hand"), nullptr);
    EXPECT_TRUE(near(out, matrix_43T::identity()));
}

// A skinned model's aux bones hang below a bone, a locator or an earlier aux bone; a name is
// searched among bones, then locators, then aux bones.
TEST_F(offset_fixture, auxBonesHangBelowTheirParentsAfterBonesAndLocators) {
    const matrix sight = placed(0.2f, 0.0f, 0.3f, 0.0f), tip = placed(0.0f, 0.05f, 0.0f, 0.1f);
    // These are added after inst was built, so they also have to be found through an instance
    // older than they are.
    ASSERT_TRUE(skel->add_aux_bone(str_shared("sight"), str_shared("grip"), sight));
    ASSERT_TRUE(skel->add_aux_bone(str_shared("tip"), str_shared("sight"), tip));
    // This takes the name of bone 1 on purpose. Its offset of 9 would show at once if the lookup
    // preferred the aux bone.
    ASSERT_TRUE(skel->add_aux_bone(str_shared("hand"), str_shared("root"), placed(0.0f, 9.0f, 9.0f, 9.0f)));
    EXPECT_FALSE(skel->add_aux_bone(str_shared("loose"), str_shared("nothing"), matrix::identity()));
    matrix grip;
    ASSERT_TRUE(inst->locator_xform(skel->find_locator(str_shared("grip")), grip));
    struct at_case {
        const char* name;
        matrix local; // where an entity at the point sits relative to the target
    };
    // tip hangs from sight and sight from grip, so the chain is multiplied from the innermost
    // outwards: tip, sight, grip, then the target.
    for (const at_case& c :
         {at_case{"tip", matrix_mul(matrix_mul(tip, sight), grip)}, at_case{"sight", matrix_mul(sight, grip)},
          at_case{"hand", inst->bone_matrix(1)}}) {
        matrix_43T out;
        attach_offset(out, matrix_mul(c.local, target), &target, inst.get(), str_shared(c.name), nullptr);
        EXPECT_TRUE(near(out, matrix_43T::identity())) << c.name;
    }
    matrix_43T moved;
    attach_offset(moved, attached, &target, inst.get(), str_shared("tip"), nullptr);
    EXPECT_FALSE(near(moved, matrix_43T::identity()));
}

// The wrapper by entity ids, through a manager holding an attached entity and a skinned target.
struct skinned_model : render_model {
    std::unique_ptr<skeleton_instance> s;
    skeleton_instance* get_skeleton() const override { return s.get(); }
};

struct locator_fixture : offset_fixture {
    server_entity_manager manager;
    igame_level level;
    uobject* attached_entity = nullptr;
    uobject* target_entity = nullptr;
    static constexpr uint16_t attached_id = 3, target_id = 4;

    void SetUp() override {
        offset_fixture::SetUp();
        g_entity_manager = &manager;
        g_level = &level;
        attached_entity = spawn(attached_id, attached);
        target_entity = spawn(target_id, target);
        skinned_model* m = new skinned_model;
        m->s = std::make_unique<skeleton_instance>(skel.get());
        target_entity->model = ref_ptr<render_model>(m);
    }
    void TearDown() override {
        // The entities go while both globals still point at live objects. The globals are cleared
        // next, because manager and level end with the fixture.
        manager.destroy_all();
        g_level = nullptr;
        g_entity_manager = nullptr;
    }
    uobject* spawn(uint16_t id, const matrix& world) {
        test_entity* e = game_new<test_entity>(alignof(test_entity));
        e->world = world;
        // EXPECT is used because the fatal ASSERT forms cannot stand in a function that returns a
        // value.
        EXPECT_TRUE(manager.register_entity(e, id));
        EXPECT_TRUE(manager.claim_low_id(id));
        return e;
    }
};

TEST_F(locator_fixture, findsTheEntitiesByIdAndFallsBackToTheIdentity) {
    matrix_43T pose = matrix_43T::identity();
    pose.m[0][3] = 42.0f;
    matrix_43T direct;
    attach_offset(direct, attached, &target, inst.get(), str_shared("hand"), nullptr);
    ASSERT_FALSE(near(direct, matrix_43T::identity()));
    enum answer { identity, explicit_pose, offset };
    struct pose_case {
        const char* what;
        bool link; // the attached entity's link (else looked up by its id)
        uint16_t target;
        const char* bone;
        bool given;
        answer expected;
    };
    // Only ids 3 and 4 are registered, so 9 is a valid number without an entity, while 0xFFFF
    // names no target at all.
    for (const pose_case& c : {
             pose_case{"explicit, no target", true, 0xFFFF, "", true, explicit_pose},
             pose_case{"explicit over a known bone", true, target_id, "hand", true, explicit_pose},
             pose_case{"no target id", true, 0xFFFF, "hand", false, identity},
             pose_case{"an unregistered target", true, 9, "hand", false, identity},
             pose_case{"an unknown bone", true, target_id, "foot", false, identity},
             pose_case{"a bone", true, target_id, "hand", false, offset},
             pose_case{"a bone, attached by id", false, target_id, "hand", false, offset},
         }) {
        matrix_43T out;
        // With an empty link the wrapper has to find the entity through attached_id, and the
        // offset must come out the same.
        const weak_ref link = c.link ? manager.get_by_id(attached_id) : weak_ref();
        locator_world_pose(out, manager, link, attached_id, c.target, str_shared(c.bone),
                           c.given ? &pose : nullptr);
        switch (c.expected) {
        case identity:
            EXPECT_TRUE(near(out, matrix_43T::identity())) << c.what;
            break;
        case explicit_pose:
            EXPECT_TRUE(near(out, pose)) << c.what;
            break;
        case offset:
            EXPECT_TRUE(near(out, direct)) << c.what;
            break;
        }
    }
}

} // namespace
