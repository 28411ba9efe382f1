// root_blend: how nodes with two inputs (two-input nodes, transitions, blenders) combine what each
// input says about the root: the frame's movement (a delta), the root pose at a phase, and the
// sampled path points. Every rule takes, per input, whether it produced, whether its result is a
// delta or absolute, and its weight. A weight counts as 1 within 0.001 of it and as 0 below 0.001;
// applying a delta treats weights below 1e-7 as none. Pure functions: any thread.
#pragma once

#include "animation/pose/pose_triple.h"

struct move_ideal;

// Four root points and their count.
struct path_point_set {
    vec4f points[4];
    uint16_t count = 0;
    // Zero points past the count, count 4.
    void fill_up();
};

// q raised to w by the fifth-order series of sin (w asin |v|); w keeps q.w's sign.
quatf scale_rotation(const quatf& q, float w);
// Rotation scaled, translation times w; the third vector is left as out holds it.
void scale_root_pose(pose_triple& out, const pose_triple& p, float w);
// base advanced by the delta scaled by w (the delta's rotation applied before the base).
void apply_root_delta(pose_triple& out, const pose_triple& base, const pose_triple& delta, float w);
// a towards b by w: rotations on one hemisphere and normalised, translations linear.
void lerp_root_pose(pose_triple& out, const pose_triple& a, const pose_triple& b, float w);

bool copy_or_blend_root_pose(pose_triple& out, const pose_triple& source, bool produced,
                             const pose_triple& other, float weight, bool other_produced);
bool blend_root_pose(pose_triple& out, const pose_triple& first, float w1, bool produced1, bool delta1,
                     const pose_triple& second, float w2, bool produced2, bool delta2);
// Two deltas add the second onto the first; otherwise as blend_root_pose.
bool blend_root_pose_add_mode(pose_triple& out, const pose_triple& first, float w1, bool produced1,
                              bool delta1, const pose_triple& second, float w2, bool produced2, bool delta2);
// The frame's movement and the move records: out_record may be null, as may either input's.
bool blend_root_motion(const pose_triple& d1, const move_ideal* r1, float w1, bool produced1, bool delta1,
                       const pose_triple& d2, const move_ideal* r2, float w2, bool produced2, bool delta2,
                       pose_triple& out, move_ideal* out_record);

bool blend_path_points(const path_point_set& a, float w1, bool produced1, const path_point_set& b, float w2,
                       bool produced2, path_point_set& out);
bool add_path_points(const path_point_set& a, float w1, bool produced1, const path_point_set& b, float w2,
                     bool produced2, path_point_set& out);
