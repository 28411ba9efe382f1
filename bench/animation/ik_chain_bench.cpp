// Keeping both feet of a 60-bone pose where the base pose put them while a second pose blends
// over it: the capture, the blend and the restore of the two leg chains through model matrices
// computed only along the chains, against recomputing every bone's model matrix before the capture
// and after the blend and bending each chain with the law of cosines (acos) and axis-angle turns.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "animation/pose/ik_chain_solve.h"
#include "animation/skeleton/skeleton.h"

namespace {

constexpr uint16_t bones = 60;
// root, pelvis, the legs (thigh, shin, foot each side), then a spine and arms hanging off the pelvis.
constexpr uint16_t thigh_l = 2, shin_l = 3, foot_l = 4, thigh_r = 5, shin_r = 6, foot_r = 7;

struct scene {
    ref_ptr<skeleton> skel{new skeleton};
    std::vector<uint8_t> parents;
    std::vector<pose_triple> base, over, blended;
    anim_bone_mask all = anim_bone_mask::first(bones);
    ik_keep_request requests[2] = {{1.0f, 1.0f, 0}, {1.0f, 1.0f, 1}};

    scene() {
        const vec4f unit{0, 0, 0, 1};
        skel->add_bone("root", bone_none, unit, {0, 0, 0, 0});
        skel->add_bone("pelvis", 0, unit, {0, 1, 0, 0});
        skel->add_bone("thigh_l", 1, unit, {0.1f, 0, 0, 0});
        skel->add_bone("shin_l", 2, unit, {0, -0.45f, 0, 0});
        skel->add_bone("foot_l", 3, unit, {0, -0.45f, 0, 0});
        skel->add_bone("thigh_r", 1, unit, {-0.1f, 0, 0, 0});
        skel->add_bone("shin_r", 5, unit, {0, -0.45f, 0, 0});
        skel->add_bone("foot_r", 6, unit, {0, -0.45f, 0, 0});
        for (uint16_t b = 8; b < bones; ++b) {
            char name[16];
            std::snprintf(name, sizeof name, "b%u", b);
            skel->add_bone(str_shared(name), b == 8 ? 1 : uint16_t(8 + (b - 9) / 2), unit,
                           {0, 0.1f, 0.02f, 0});
        }
        skeleton::ik_chain c;
        c.knee_dir = {0, 0, 1, 0};
        c.name = str_shared("leg_l");
        c.b0 = thigh_l, c.b1 = shin_l, c.b2 = foot_l;
        skel->add_ik_chain(c);
        c.name = str_shared("leg_r");
        c.b0 = thigh_r, c.b1 = shin_r, c.b2 = foot_r;
        skel->add_ik_chain(c);
        for (uint16_t b = 0; b < bones; ++b) {
            const uint16_t p = skel->bone_at(b)->parent_id;
            parents.push_back(p == bone_none ? 255 : uint8_t(p));
        }
        base = pose(0.3f);
        over = pose(-0.2f);
        blended = base;
    }
    std::vector<pose_triple> pose(float bend) const {
        std::vector<pose_triple> p(bones);
        for (uint16_t b = 0; b < bones; ++b) {
            const float h = bend * 0.5f * float(1 + b % 3);
            p[b].rotation = {std::sin(h) * 0.6f, 0, std::sin(h) * 0.8f, std::cos(h)};
            p[b].translation = skel->bone_at(b)->t;
        }
        return p;
    }
    ik_chain_view chains() const { return {skel->ik_chains().data(), skel->ik_chains().size()}; }
    // The second pose over the first, per bone by weight.
    void blend(float w) {
        for (uint16_t b = 0; b < bones; ++b) {
            const quatf& a = base[b].rotation;
            const quatf& o = over[b].rotation;
            const float s = a.x * o.x + a.y * o.y + a.z * o.z + a.w * o.w < 0.0f ? -w : w;
            blended[b].rotation = pose_normalize_fast({a.x * (1 - w) + o.x * s, a.y * (1 - w) + o.y * s,
                                                       a.z * (1 - w) + o.z * s, a.w * (1 - w) + o.w * s});
            blended[b].translation = base[b].translation * (1 - w) + over[b].translation * w;
        }
    }
};

scene& fixture() {
    static scene s;
    return s;
}

void ik_chain_ours(benchmark::State& state) {
    scene& s = fixture();
    for (auto _ : state) {
        ik_capture_list list;
        ik_capture(s.requests, 2, sizeof(ik_keep_request), s.base.data(), s.all, s.parents.data(), bones,
                   s.chains(), list);
        s.blend(0.7f);
        ik_restore(s.requests, 2, sizeof(ik_keep_request), 1.0f, s.blended.data(), s.all, s.parents.data(),
                   bones, s.chains(), list);
        benchmark::DoNotOptimize(s.blended.data());
        benchmark::ClobberMemory();
    }
}

// Every bone's model matrix, parent first.
void all_models(const scene& s, const std::vector<pose_triple>& p, matrix* out) {
    for (uint16_t b = 0; b < bones; ++b) {
        const quatf& q = p[b].rotation;
        const matrix local = bone_local_matrix({q.x, q.y, q.z, q.w}, p[b].translation);
        out[b] = s.parents[b] == 255 ? local : matrix_mul(local, out[s.parents[b]]);
    }
}

vec3f row3(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

// Rodrigues' turn of v about the unit axis by angle.
vec3f turn(vec3f v, vec3f axis, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
}

// The law-of-cosines solve: the knee angle from acos, the chain turned onto the target about the
// pole's normal, each bone's axes turned the same way.
void acos_solve(matrix& root, matrix& middle, matrix& end, vec3f target) {
    const vec3f a = row3(root, 3), m = row3(middle, 3), e = row3(end, 3);
    const float l1 = length(m - a), l2 = length(e - m);
    vec3f v = target - a;
    float d = std::fmin(length(v), 0.9998f * (l1 + l2));
    d = std::fmax(d, 1.01f * std::fabs(l1 - l2) + 1e-6f);
    const float now = std::acos(std::fmax(-1.0f, std::fmin(1.0f, dot(m - a, e - m) / (l1 * l2))));
    const float want = 3.14159265f - std::acos((l1 * l1 + l2 * l2 - d * d) / (2 * l1 * l2));
    vec3f axis = cross(m - a, e - m);
    if (length(axis) < 1e-6f) axis = {1, 0, 0};
    axis = axis * (1.0f / length(axis));
    const vec3f lower = turn(e - m, axis, want - now);
    const vec3f reach = (m - a) + lower;
    vec3f swing = cross(reach, v);
    const float sl = length(swing);
    const float angle =
        std::acos(std::fmax(-1.0f, std::fmin(1.0f, dot(reach, v) / (length(reach) * length(v)))));
    swing = sl > 1e-6f ? swing * (1.0f / sl) : axis;
    for (int r = 0; r < 3; ++r) {
        const vec3f x = turn(row3(root, r), swing, angle);
        root.m[r][0] = x.x, root.m[r][1] = x.y, root.m[r][2] = x.z;
        const vec3f y = turn(turn(row3(middle, r), axis, want - now), swing, angle);
        middle.m[r][0] = y.x, middle.m[r][1] = y.y, middle.m[r][2] = y.z;
    }
    const vec3f knee = a + turn(m - a, swing, angle);
    middle.m[3][0] = knee.x, middle.m[3][1] = knee.y, middle.m[3][2] = knee.z;
    const vec3f tip = knee + turn(lower, swing, angle);
    end.m[3][0] = tip.x, end.m[3][1] = tip.y, end.m[3][2] = tip.z;
}

void ik_chain_baseline(benchmark::State& state) {
    scene& s = fixture();
    matrix models[bones];
    const uint16_t legs[2][3] = {{thigh_l, shin_l, foot_l}, {thigh_r, shin_r, foot_r}};
    for (auto _ : state) {
        all_models(s, s.base, models);
        matrix kept[2] = {models[foot_l], models[foot_r]};
        s.blend(0.7f);
        all_models(s, s.blended, models);
        for (int c = 0; c < 2; ++c) {
            matrix& r = models[legs[c][0]];
            matrix& m = models[legs[c][1]];
            matrix& e = models[legs[c][2]];
            acos_solve(r, m, e, row3(kept[c], 3));
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    e.m[i][j] = kept[c].m[i][j];
            local_from_model(e, &m, s.blended[legs[c][2]]);
            local_from_model(m, &r, s.blended[legs[c][1]]);
            local_from_model(r, &models[1], s.blended[legs[c][0]]);
        }
        benchmark::DoNotOptimize(s.blended.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(ik_chain_ours);
BENCHMARK(ik_chain_baseline);
