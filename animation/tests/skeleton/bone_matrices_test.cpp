// Bone model matrices from local poses by case, and the heading of a rotation matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "animation/skeleton/bone_matrices.h"
#include "animation/skeleton/skeleton.h"

namespace {

// Lengthens the bone along y by its rank: shows which bones it saw and in what order.
struct stretch final : bone_matrix_callback {
    std::vector<uint16_t> seen;
    void adjust(matrix& local, uint16_t bone, uint32_t rank) override {
        seen.push_back(bone);
        local.m[3][1] += 1.0f + float(rank);
    }
};

matrix reference(const bone_local_pose& l, const matrix* parent) {
    const matrix local = bone_local_matrix({l.q.x, l.q.y, l.q.z, l.q.w}, l.t);
    return parent ? matrix_mul(local, *parent) : local;
}

} // namespace

TEST(bone_matrices, eachBoneByItsCaseMatchesTheFullComposition) {
    // A chain with a second root and a branch; rotations unnormalised, one of them zero.
    const uint16_t parents[6] = {0xFFFF, 0, 1, 0xFFFF, 3, 1};
    bone_local_pose l[6];
    const float s = std::sin(0.4f), c = std::cos(0.4f);
    l[0] = {{0.0f, 2 * s, 0.0f, 2 * c}, {1.0f, 0.0f, 2.0f, 0.0f}};
    l[1] = {{s, 0.0f, 0.0f, c}, {0.0f, 0.5f, 0.0f, 0.0f}};
    l[2] = {{0.0f, 0.0f, 0.3f * s, 0.3f * c}, {0.0f, 0.4f, 0.1f, 0.0f}};
    l[3] = {{0.0f, 0.0f, 0.0f, 0.0f}, {-3.0f, 0.0f, 0.0f, 0.0f}};
    l[4] = {{0.1f, 0.2f, 0.3f, 0.9f}, {0.0f, 1.0f, 0.0f, 0.0f}};
    l[5] = {{0.5f, 0.5f, 0.5f, 0.5f}, {0.2f, 0.0f, 0.0f, 0.0f}};
    matrix out[6];
    bone_matrices_from_locals(parents, l, 6, out);
    for (uint32_t b = 0; b < 6; ++b) {
        const matrix want = reference(l[b], parents[b] < b ? &out[parents[b]] : nullptr);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(out[b].m[r][k], want.m[r][k], 1e-5f)
                    << "bone " << b << " [" << r << "][" << k << "]";
    }
    EXPECT_FLOAT_EQ(out[3].m[0][0], 1.0f) << "a zero rotation is the identity";
    EXPECT_FLOAT_EQ(out[4].m[3][0], -3.0f) << "a second root's child follows it";

    // The callback sees the bones of its set in order, each with its rank, before the parent.
    stretch cb;
    const uint32_t set[4] = {(1u << 1) | (1u << 4), 0, 0, 0};
    matrix with[6];
    bone_matrices_from_locals(parents, l, 6, with, &cb, set);
    EXPECT_EQ(cb.seen, (std::vector<uint16_t>{1, 4}));
    bone_local_pose moved = l[1];
    matrix local1 = bone_local_matrix({moved.q.x, moved.q.y, moved.q.z, moved.q.w}, moved.t);
    local1.m[3][1] += 1.0f;
    const matrix want1 = matrix_mul(local1, with[0]);
    EXPECT_NEAR(with[1].m[3][1], want1.m[3][1], 1e-5f);
    EXPECT_NEAR(with[2].m[3][1] - out[2].m[3][1], with[1].m[3][1] - out[1].m[3][1], 1e-5f)
        << "the child moves with its stretched parent";
    EXPECT_NEAR(with[4].m[3][1], out[4].m[3][1] + 2.0f, 1e-5f) << "rank 1 adds two";
    // A member asked for by case does the same as the pass.
    matrix one;
    bone_matrix_member(true, false)(one, l[2], &out[1], nullptr, 2, 0);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(one.m[r][k], out[2].m[r][k]);
}

TEST(bone_matrices, theHeadingOfARotationAndItsFallback) {
    const float pi = 3.14159265f;
    struct row {
        const char* what;
        matrix m;
        float yaw;
    } rows[] = {
        {"identity", matrix::identity(), 0.0f},
        {"turned 0.7 about y", matrix::identity(), 0.7f},
        // m01 and m11 both 0: the y axis lies along z, and the heading comes from the x axis.
        {"fallback",
         {{{std::cos(0.3f), 0, -std::sin(0.3f), 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}},
         0.3f},
        {"half a turn", matrix::identity(), pi},
    };
    matrix::set_euler(rows[1].m, 0.0f, 0.7f, 0.0f);
    rows[3].m.m[0][0] = rows[3].m.m[2][2] = -1.0f;
    rows[3].m.m[2][0] = 0.0f;
    for (const row& r : rows)
        EXPECT_NEAR(std::fabs(matrix_yaw(r.m)), std::fabs(r.yaw), 1e-5f) << r.what;
    // atan2(-m02, m00) of the fallback keeps its sign.
    EXPECT_NEAR(matrix_yaw(rows[2].m), std::atan2(std::sin(0.3f), std::cos(0.3f)), 1e-6f);
}
