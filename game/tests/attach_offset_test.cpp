#include "game/entity/attach_offset.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>

#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"

namespace {
matrix placed(float yaw, float x, float y, float z, float scale = 1.0f) {
    matrix m;
    matrix::set_euler(m, 0.1f, yaw, 0.0f);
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
        skel->add_bone(str_shared("root"), bone_none, matrix::identity());
        skel->add_bone(str_shared("hand"), 0, placed(0.3f, 0.5f, 1.5f, 0.2f));
        skel->add_locator(str_shared("grip"), 1, placed(0.0f, 0.1f, 0.0f, 0.0f));
        inst = std::make_unique<skeleton_instance>(skel.get());
    }
    ref_ptr<skeleton> skel;
    std::unique_ptr<skeleton_instance> inst;
    matrix target = placed(1.0f, 10.0f, 0.0f, -4.0f);
    matrix attached = placed(-0.5f, 11.0f, 1.0f, -3.0f);
};

TEST_F(offset_fixture, missingInputsGiveTheIdentityAndAnExplicitPoseWins) {
    matrix_43T pose = matrix_43T::identity();
    pose.m[0][3] = 42.0f;
    struct miss_case {
        const char* what;
        const char* bone;
        bool target, skeleton, explicit_pose;
        bool identity;
    };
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
    EXPECT_TRUE(near(plain, scaled));
    EXPECT_FALSE(near(plain, matrix_43T::identity()));
}

TEST_F(offset_fixture, anEntityExactlyAtTheBoneHasNoOffset) {
    const matrix at_bone = matrix_mul(inst->bone_matrix(1), target);
    matrix_43T out;
    attach_offset(out, at_bone, &target, inst.get(), str_shared("hand"), nullptr);
    EXPECT_TRUE(near(out, matrix_43T::identity()));
}

} // namespace
